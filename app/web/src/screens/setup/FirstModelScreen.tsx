// Placeholder until the first-model screen lands; it reads the store itself.
export function FirstModelScreen() {
  return (
    <main className="min-h-screen bg-app-panel px-app-page-x py-6">
      <h1 className="typo-page-title text-center font-semibold">配置默认模型</h1>
    </main>
  );
}
