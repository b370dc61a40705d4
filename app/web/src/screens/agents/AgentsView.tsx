// Placeholder until the agents view lands; it reads the store itself.
export function AgentsView() {
  return <section aria-label="Agents" />;
}
