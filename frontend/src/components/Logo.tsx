export function Logo({ size = 32 }: { size?: number }) {
  return (
    <svg
      role="img"
      aria-label="CorvaneCloud Shield Lightning Logo"
      width={size}
      height={size}
      viewBox="0 0 64 64"
      className="shrink-0"
    >
      <title>CorvaneCloud Shield Lightning Logo</title>
      <rect width="64" height="64" rx="14" fill="#0f172a" stroke="#1e293b" strokeWidth="2" />
      <path
        d="M32 9 L51 16 V31 C51 43 43 52 32 56 C21 52 13 43 13 31 V16 Z"
        fill="none"
        stroke="#3b82f6"
        strokeWidth="4"
        strokeLinejoin="round"
      />
      <path d="M35 18 L24 35 H32 L29 47 L41 29 H33 Z" fill="#facc15" />
    </svg>
  );
}
