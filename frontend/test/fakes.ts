import type { Bridge } from '../src/bridge';
import type { AgentConfig, InstanceView, RackState } from '../src/types';

type Handler = (...args: any[]) => unknown;

/** A bridge whose operations are plain functions; records every call in order. */
export function fakeBridge(handlers: Record<string, Handler> = {}) {
  const calls: { op: string; args: unknown[] }[] = [];
  const copied: string[] = [];
  let reconnects = 0;
  const bridge: Bridge = {
    call: async <T,>(op: string, ...args: unknown[]) => {
      calls.push({ op, args });
      const h = handlers[op];
      if (!h) throw new Error(`no handler for ${op}`);
      return (await h(...args)) as T;
    },
    onEvent: () => () => {},
    reconnectEvents: () => {
      reconnects++;
    },
    setClipboardText: async (text) => {
      copied.push(text);
    },
    openInNewWindow: () => {},
  };
  return {
    bridge,
    calls,
    copied,
    handlers,
    ops: () => calls.map((c) => c.op),
    get reconnects() {
      return reconnects;
    },
  };
}

export function agentConfig(id: string, patch: Partial<AgentConfig> = {}): AgentConfig {
  return {
    instanceId: id,
    instanceName: id,
    bindMode: 'ipv4_any',
    bindIp: '127.0.0.1',
    port: 1161,
    versionMode: 'all',
    readCommunity: 'qorvix',
    v3: {
      securityLevel: 'authPriv',
      username: 'upsmon',
      authProtocol: 'SHA256',
      authPassphrase: 'GlimTorq60817?',
      privProtocol: 'AES',
      privPassphrase: 'VendKops39052%',
      engineIdHex: '8000EA5F05AABBCCDDEEFF0011',
      engineBoots: 1,
    },
    trapTargets: null,
    faults: { commLost: false, latencyMs: 250, packetDropPct: 0 },
    ...patch,
  };
}

export function view(id: string, patch: Partial<InstanceView> = {}): InstanceView {
  return {
    id,
    name: id.toUpperCase(),
    mibModule: 'UPS-MIB',
    phases: 1,
    snmpState: 'Running',
    boundPort: 1161,
    snmpConfig: agentConfig(id),
    mqttState: 'Disabled',
    mqttConfig: {
      enabled: false,
      brokerUrl: 'mqtts://broker.example:8883',
      clientId: `tindelups-${id}`,
      topicTemplate: 'ups-sim/{ups_id}',
      caCertPath: 'ca.crt',
      clientCertPath: 'client.crt',
      clientKeyPath: 'client.key',
      insecureSkipVerify: false,
      publishIntervalSec: 5,
    },
    snapshot: {
      instanceId: id,
      instanceName: id,
      mibModule: 'UPS-MIB',
      phasesCount: 1,
      timestampUtc: '2024-01-01T00:00:00Z',
      operatingMode: 'MANUAL',
      powerMode: 'NORMAL',
      batteryStatus: 'NORMAL',
      telemetry: { inputVoltageV: 230, outputLoadPct: 42 },
      activeAlarms: [],
    },
    physicsConfig: {
      autoBatteryDischarge: false,
      gridAndLoadJitter: false,
      chaosMode: false,
      inputVoltageJitterV: 5,
      loadFluctuationPct: 3,
      batteryDischargeRatePctPerMin: 6,
      chaosIntervalSec: 30,
    },
    playbookState: { scenarioId: '', scenarioName: '', stepIndex: 0, totalSteps: 0, currentStepName: '', stepRemainingSec: 0, playing: false },
    oidCount: 200,
    ...patch,
  };
}

export function rack(views: InstanceView[], selectedInstance = views[0]?.id ?? ''): RackState {
  return { instances: views, selectedInstance };
}

export function firstLoadHandlers(r: RackState): Record<string, Handler> {
  return {
    GetRackState: () => r,
    GetMIBCatalogue: () => ({ refreshedAt: '', files: [], modules: {}, profiles: {}, scenarios: [] }),
    GetScenarios: () => [],
    ListLocalAddresses: () => [],
    GetTindelPaths: () => ({ baseDir: '/data' }),
    GetInspectorEvents: () => [],
  };
}

/** A deep copy, as a fresh JSON payload from the program would be. */
export const fresh = <T,>(x: T): T => JSON.parse(JSON.stringify(x));
