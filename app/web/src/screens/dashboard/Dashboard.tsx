export function Dashboard() {
  return <main className="min-h-screen bg-app-panel" />;
}
