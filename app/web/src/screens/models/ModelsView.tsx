// Placeholder until the models view lands; it reads the store itself.
export function ModelsView() {
  return <section aria-label="模型" />;
}
