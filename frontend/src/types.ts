// JSON records exchanged with the program over the bridge. Keys are the
// program's; optional fields are left out by the program when empty.
import type { PatchOp } from './lib/patch';

export type PowerMode = 'NORMAL' | 'BYPASS' | 'ON_BATTERY' | 'OUTPUT_OFF';
export type AgentState = 'Stopped' | 'Running' | 'Port Error';
export type BindMode =
  | 'ipv4_any'
  | 'ipv6_any'
  | 'dual_stack'
  | 'specific_ip'
  | 'specific_ipv4'
  | 'specific_ipv6'
  | '';
export type VersionMode = 'v1_v2c' | 'v1' | 'v2c' | 'v3' | 'all';

export interface FaultConfig {
  commLost: boolean;
  latencyMs: number;
  packetDropPct: number;
}

export interface V3Config {
  securityLevel: string;
  username: string;
  authProtocol: string;
  authPassphrase: string;
  privProtocol: string;
  privPassphrase: string;
  engineIdHex: string;
  engineBoots?: number;
  /** The user may write (SET). */
  writeAccess?: boolean;
}

export interface AgentConfig {
  instanceId: string;
  instanceName: string;
  bindMode: BindMode | string;
  bindIp: string;
  /** A number from the program; the listener draft may briefly hold the typed text. */
  port: number | string;
  versionMode: VersionMode | string;
  readCommunity: string;
  /** Reads and writes (SET); empty: no SNMPv1/v2c writes. */
  writeCommunity?: string;
  v3: V3Config;
  trapTargets: string[] | null;
  /** "v2c" (read community) or "v3" (the SNMPv3 user); absent: v3 when SNMPv3 is served. */
  trapVersion?: 'v2c' | 'v3' | '';
  faults?: FaultConfig;
}

export interface MQTTConfig {
  enabled: boolean;
  brokerUrl: string;
  clientId: string;
  username?: string;
  password?: string;
  topicTemplate: string;
  caCertPath: string;
  clientCertPath: string;
  clientKeyPath: string;
  insecureSkipVerify: boolean;
  publishIntervalSec?: number;
}

export interface PhaseTelemetry {
  phaseIndex: number;
  inputVoltageV: number;
  outputVoltageV: number;
  outputLoadPct: number;
  bypassVoltageV: number;
}

export interface TelemetrySnapshot {
  inputVoltageV?: number;
  inputFrequencyHz?: number;
  outputVoltageV?: number;
  outputFrequencyHz?: number;
  outputLoadPct?: number;
  batteryCapacityPct?: number;
  batteryVoltageV?: number;
  batteryRuntimeMin?: number;
  secondsOnBattery?: number;
  temperatureC?: number;
  phases?: PhaseTelemetry[];
}

export interface StateSnapshot {
  instanceId: string;
  instanceName: string;
  mibModule: string;
  phasesCount: number;
  timestampUtc: string;
  operatingMode: string;
  powerMode: PowerMode | string;
  batteryStatus: string;
  telemetry: TelemetrySnapshot;
  activeAlarms: string[] | null;
}

export interface PhysicsConfig {
  autoBatteryDischarge: boolean;
  gridAndLoadJitter: boolean;
  chaosMode: boolean;
  inputVoltageJitterV: number;
  loadFluctuationPct: number;
  batteryDischargeRatePctPerMin: number;
  chaosIntervalSec: number;
}

export interface PlaybookState {
  scenarioId: string;
  scenarioName: string;
  stepIndex: number;
  totalSteps: number;
  currentStepName: string;
  stepRemainingSec: number;
  playing: boolean;
  /** Played through to the end of its last step. */
  completed?: boolean;
}

/** What the unit's controls are doing (seconds rounded up). */
export interface ControlsView {
  countdown: null | { kind: 'shutdown' | 'load shed' | 'startup' | 'reboot' | 'sleep' | 'bypass' | string; remaining: number };
  selfTest: null | { state: 'running' | string; remaining: number };
  /** A runtime calibration under way: the battery's charge now (it ends at 25 %). */
  calibration?: null | { charge: number };
  utilityPresent: boolean;
  failNextTest: boolean;
}

export interface InstanceView {
  id: string;
  name: string;
  mibModule: string;
  /** The configured module while the catalogue lacks it and mibModule stands in. */
  missingMibModule?: string;
  phases: number;
  snmpState: AgentState | string;
  snmpError?: string;
  boundAddrs?: string[];
  boundPort: number;
  snmpConfig: AgentConfig;
  mqttState: string;
  mqttError?: string;
  mqttConfig: MQTTConfig;
  snapshot: StateSnapshot | null;
  physicsConfig: PhysicsConfig;
  playbookState: PlaybookState;
  oidCount: number;
  controls?: ControlsView;
}

export interface RackState {
  instances: InstanceView[] | null;
  selectedInstance: string;
}

export interface InspectorEvent {
  id: number;
  timestampUtc: string;
  instanceId: string;
  instanceName: string;
  category: string;
  operation: string;
  version?: string;
  remoteAddr?: string;
  primaryOid?: string;
  summary: string;
  /** An answer's error-status by name and its error-index, when it carries an error. */
  errorStatus?: string;
  errorIndex?: number;
  /** An answer's first variable bindings as Net-SNMP prints them (-On), and how many more it had. */
  varBinds?: string[];
  moreVarBinds?: number;
}

/**
 * One "rack:tick" frame. A key frame carries every view (`instances`); the
 * frames between carry `patch`, the change since frame `seq` - 1.
 */
export interface RackTickPayload {
  seq?: number;
  instances?: InstanceView[] | null;
  patch?: PatchOp[];
  events?: InspectorEvent[] | null;
}

export interface LocalAddress {
  interface: string;
  ip: string;
  isIpv6: boolean;
  isLoopback: boolean;
}

export interface Paths {
  baseDir: string;
  mibsDir: string;
  mibsBaseDir: string;
  profilesDir: string;
  scenariosDir: string;
  stateDir: string;
  certsDir: string;
  webView2Dir: string;
  rackFile: string;
  settingsFile: string;
}

export interface ScenarioStep {
  name: string;
  duration_sec: number;
  power_mode?: string;
  telemetry?: Record<string, number>;
  clear_all_alarms?: boolean;
  set_alarms?: Record<string, boolean>;
}

export interface Scenario {
  id: string;
  name: string;
  description: string;
  file_name: string;
  steps: ScenarioStep[] | null;
}

export interface FileStatus {
  fileName: string;
  moduleName: string;
  status: string;
  error?: string;
  scalarCount: number;
  columnCount: number;
  notificationCount: number;
  hasProfile: boolean;
  warnings?: string[];
}

export interface ModuleDef {
  name: string;
  fileName: string;
  organization?: string;
  description?: string;
  hasProfile: boolean;
  displayName: string;
  scalars: unknown[] | null;
  columns: unknown[] | null;
  notifications: unknown[] | null;
}

export interface MIBSnapshot {
  refreshedAt: string;
  files: FileStatus[] | null;
  modules: Record<string, ModuleDef> | null;
  profiles: Record<string, Profile> | null;
  scenarios: Scenario[] | null;
}

/** A telemetry target of a profile (snake_case keys, as in the YAML file). */
export interface TelemetryTarget {
  oid: string;
  asn_type: string;
  scale: number;
}

/**
 * A profile as the program sends and saves it. Only the keys the page edits
 * are typed; everything else is carried through unchanged.
 */
export interface Profile {
  module_name: string;
  display_name: string;
  include_rfc1628: boolean;
  static_oids: Record<string, unknown>;
  telemetry: Record<string, TelemetryTarget[] | null>;
  states: { power_mode: { oids: string[]; values: Record<string, number> }; battery_status: unknown[] } | Record<string, unknown>;
  alarms: Record<string, unknown>;
  mode_traps: Record<string, string>;
  [key: string]: unknown;
}

export interface EnumOption {
  label: string;
  value: number;
}

/** One node of an instance's OID tree. Byte strings arrive as Base64 text. */
export interface OIDNode {
  oid: string;
  name: string;
  baseName?: string;
  module: string;
  asnType: string;
  value: string | number | boolean | null;
  access?: string;
  units?: string;
  description?: string;
  enums?: EnumOption[];
  manualOverride?: boolean;
}

export interface OIDTablePage {
  totalCount: number;
  matchedCount: number;
  nodes: OIDNode[] | null;
  /** Kept across restarts: pins in the whole tree, an imported walk and the OIDs of this page it wrote. */
  pinnedCount?: number;
  importedWalk?: boolean;
  walkOids?: string[];
}

export interface WalkImportSummary {
  importedCount: number;
  updatedExisting: number;
  createdNew: number;
  skippedLines: number;
  warnings?: string[];
}

/**
 * Which trap receivers got a test trap: `sent` of `total`, why each other one did not, and
 * which ones are named by a host name still being looked up (their outcome comes as an event).
 */
export interface TestTrapReport {
  sent: number;
  total: number;
  failures: string[];
  pending?: string[];
}

export interface ShellInfo {
  nativeDialogs: boolean;
}

export type ToastTone = 'success' | 'info' | 'warning' | 'error';

export interface Toast {
  id: string;
  tone: ToastTone;
  title: string;
  detail?: string;
}
