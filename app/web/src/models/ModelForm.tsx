import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  Button,
  ChevronDown,
  ChevronRight,
  Field,
  Input,
  Lock,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Surface,
  Text,
} from "../ui";
import { useProviderCatalog } from "./providerCatalog";
import type { ProviderCatalog } from "../store/types";
import { TEST_SUCCEEDED, testConnection, testFailureMessage } from "./configActions";
import {
  CUSTOM_PROVIDER,
  CUSTOM_PROVIDER_NAME,
  DEFAULT_CONFIG_NAME,
  INTERFACE_TYPES,
  catalogProvider,
  changeProvider,
  isBlank,
  isDraftComplete,
  isDraftTestable,
  providerDisplayName,
  type ModelDraft,
} from "./draft";

export const MANUAL_MODEL = "__manual__";
const MODEL_PLACEHOLDER = "model-id";

export interface TestResult {
  kind: "success" | "error";
  message: string;
}

export interface ModelFormProps {
  draft: ModelDraft;
  // A save runs.
  busy: boolean;
  submitLabel: string;
  cancelLabel?: string;
  // Receives the whole changed draft; the form keeps no copy.
  onChange(draft: ModelDraft): void;
  onSubmit(): void;
  // Without it there is no cancel button.
  onCancel?(): void;
}

export function KeyNote() {
  return (
    <div className="flex items-center gap-1.5 text-app-text-muted">
      <Lock aria-hidden className="size-app-icon-sm" />
      <Text as="span" variant="label" tone="muted">
        模型 API Key 仅保存在本机
      </Text>
    </div>
  );
}

function baseUrlPlaceholder(apiType: string): string {
  return apiType === "anthropic_messages" ? "https://api.anthropic.com" : "https://api.openai.com/v1";
}

function apiKeyPlaceholder(apiType: string): string {
  return apiType === "anthropic_messages" ? "sk-ant-..." : "sk-...";
}

interface SelectFieldProps {
  id: string;
  label: string;
  value: string;
  options: { value: string; label: string }[];
  onValueChange(value: string): void;
}

function SelectField({ id, label, value, options, onValueChange }: SelectFieldProps) {
  return (
    <Field label={label} htmlFor={id}>
      <Select value={value} onValueChange={onValueChange}>
        <SelectTrigger id={id}>
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {options.map((option) => (
            <SelectItem key={option.value} value={option.value}>
              {option.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </Field>
  );
}

function providerOptions(draft: ModelDraft, catalog: ProviderCatalog | null) {
  const options = (catalog?.providers ?? []).map((provider) => ({ value: provider.id, label: provider.name }));
  if (draft.provider !== CUSTOM_PROVIDER && !catalogProvider(catalog, draft.provider)) {
    options.push({ value: draft.provider, label: providerDisplayName(draft.provider, catalog) });
  }
  options.push({ value: CUSTOM_PROVIDER, label: CUSTOM_PROVIDER_NAME });
  return options;
}

interface ModelFieldsProps {
  draft: ModelDraft;
  catalog: ProviderCatalog | null;
  onChange(draft: ModelDraft): void;
}

function ModelFields({ draft, catalog, onChange }: ModelFieldsProps): ReactNode {
  const known = draft.provider === CUSTOM_PROVIDER ? undefined : catalogProvider(catalog, draft.provider);
  const setModel = (model: string) => onChange({ ...draft, model });
  if (!known) {
    return (
      <Field label="模型名称" htmlFor="config-model">
        <Input
          id="config-model"
          className="font-mono"
          value={draft.model}
          placeholder={MODEL_PLACEHOLDER}
          onChange={(event) => setModel(event.target.value)}
        />
      </Field>
    );
  }
  const listed = (id: string) => known.models.some((model) => model.id === id);
  const value = listed(draft.model) ? draft.model : MANUAL_MODEL;
  return (
    <>
      <SelectField
        id="config-model"
        label="模型"
        value={value}
        options={[
          ...known.models.map((model) => ({ value: model.id, label: model.name })),
          { value: MANUAL_MODEL, label: "手动输入…" },
        ]}
        // Manual entry keeps a typed id but not a listed one, so the user starts from an empty field.
        onValueChange={(next) => setModel(next !== MANUAL_MODEL ? next : listed(draft.model) ? "" : draft.model)}
      />
      {value === MANUAL_MODEL && (
        <Field label="模型 ID" htmlFor="config-model-manual">
          <Input
            id="config-model-manual"
            className="font-mono"
            value={draft.model}
            placeholder={known.models[0]?.id ?? MODEL_PLACEHOLDER}
            onChange={(event) => setModel(event.target.value)}
          />
        </Field>
      )}
    </>
  );
}

const SAMPLING_FIELDS = [
  { key: "temperature", id: "config-temperature", label: "Temperature", min: 0, max: 2, step: 0.1 },
  { key: "max_tokens", id: "config-max-tokens", label: "Max Tokens", min: 1, max: 16384, step: 1 },
  { key: "top_p", id: "config-top-p", label: "Top P", min: 0, max: 1, step: 0.1 },
] as const;

export function ModelForm({
  draft,
  busy,
  submitLabel,
  cancelLabel = "取消",
  onChange,
  onSubmit,
  onCancel,
}: ModelFormProps) {
  const catalog = useProviderCatalog();
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<TestResult | null>(null);
  const firstModelDone = useRef(false);
  const latestTest = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A new draft is built before the catalog may have arrived: once the catalog knows its provider, a
  // still blank model becomes that provider's first model (a model typed meanwhile stays).
  useEffect(() => {
    if (firstModelDone.current || draft.provider === CUSTOM_PROVIDER) return;
    const first = catalogProvider(catalog, draft.provider)?.models[0];
    if (!first) return;
    firstModelDone.current = true;
    if (draft.id === "" && isBlank(draft.model) && first.id !== draft.model) onChange({ ...draft, model: first.id });
  }, [catalog, draft, onChange]);

  const set = (member: keyof ModelDraft) => (value: string) => onChange({ ...draft, [member]: value });

  const runTest = () => {
    const mine = ++latestTest.current;
    setTesting(true);
    setTestResult(null);
    testConnection(draft).then(
      () => ({ kind: "success", message: TEST_SUCCEEDED }) as const,
      (failure: unknown) => ({ kind: "error", message: testFailureMessage(failure) }) as const,
    ).then((result) => {
      // Only the newest test may settle the form's test state.
      if (!mounted.current || mine !== latestTest.current) return;
      setTestResult(result);
      setTesting(false);
    });
  };

  const custom = draft.provider === CUSTOM_PROVIDER;
  const namePlaceholder = draft.is_default
    ? DEFAULT_CONFIG_NAME
    : `${providerDisplayName(draft.provider, catalog)} 主力模型`;

  return (
    <div className="flex flex-1 flex-col gap-app-form-gap">
      <div className="flex flex-1 flex-col gap-app-form-fields-gap">
        <Field label="配置名称" htmlFor="config-name">
          <Input
            id="config-name"
            value={draft.name}
            placeholder={namePlaceholder}
            onChange={(event) => set("name")(event.target.value)}
          />
        </Field>
        <SelectField
          id="config-provider"
          label="提供商"
          value={draft.provider}
          options={providerOptions(draft, catalog)}
          onValueChange={(provider) => onChange(changeProvider(draft, provider, catalog))}
        />
        {custom && (
          <>
            <SelectField
              id="config-api-type"
              label="API 类型"
              value={draft.api_type}
              options={[...INTERFACE_TYPES]}
              onValueChange={set("api_type")}
            />
            <Field label="API 地址" htmlFor="config-base-url">
              <Input
                id="config-base-url"
                value={draft.base_url}
                placeholder={baseUrlPlaceholder(draft.api_type)}
                onChange={(event) => set("base_url")(event.target.value)}
              />
            </Field>
          </>
        )}
        <ModelFields draft={draft} catalog={catalog} onChange={onChange} />
        <Field label="API Key" htmlFor="config-api-key">
          <Input
            id="config-api-key"
            type="password"
            autoComplete="off"
            value={draft.api_key}
            placeholder={apiKeyPlaceholder(draft.api_type)}
            onChange={(event) => set("api_key")(event.target.value)}
          />
        </Field>
        <div className="flex flex-col gap-1.5">
          <button
            type="button"
            aria-expanded={advancedOpen}
            className="inline-flex w-fit items-center gap-1.5 typo-ui text-app-text-secondary transition-colors hover:text-app-text-primary"
            onClick={() => setAdvancedOpen((open) => !open)}
          >
            高级配置
            {advancedOpen ? (
              <ChevronDown aria-hidden className="size-app-icon-sm" />
            ) : (
              <ChevronRight aria-hidden className="size-app-icon-sm" />
            )}
          </button>
          {advancedOpen && (
            <Surface tone="surface" padding="md">
              <div className="grid gap-app-inline-gap md:grid-cols-3">
                {SAMPLING_FIELDS.map((field) => (
                  <Field key={field.key} label={field.label} htmlFor={field.id}>
                    <Input
                      id={field.id}
                      type="number"
                      min={field.min}
                      max={field.max}
                      step={field.step}
                      value={draft[field.key]}
                      onChange={(event) => set(field.key)(event.target.value)}
                    />
                  </Field>
                ))}
              </div>
            </Surface>
          )}
        </div>
      </div>
      {/* While the fields are taller than the scrolling area, the bar stays at its bottom and covers the
          area's bottom padding (--bottom-pad), so that the fields pass under it, not below it. */}
      <div className="sticky -bottom-(--bottom-pad) z-10 -mt-3 -mb-(--bottom-pad) flex flex-col gap-app-bottom-gap bg-app-panel pt-3 pb-(--bottom-pad) md:flex-row md:items-center md:justify-between">
        <KeyNote />
        <div className="flex w-full flex-wrap items-center justify-end gap-app-inline-gap md:w-auto">
          {testResult && (
            <Text
              variant="ui"
              tone={testResult.kind === "success" ? "success" : "danger"}
              truncate
              title={testResult.message}
              aria-live="polite"
              className="max-w-56 md:max-w-72"
            >
              {testResult.message}
            </Text>
          )}
          {onCancel && (
            <Button variant="outline" className="font-normal" onClick={onCancel}>
              {cancelLabel}
            </Button>
          )}
          <Button variant="outline" className="font-normal" disabled={testing || !isDraftTestable(draft)} onClick={runTest}>
            {testing ? "测试中…" : "测试连接"}
          </Button>
          <Button disabled={busy || !isDraftComplete(draft)} onClick={onSubmit}>
            {busy ? "保存中…" : submitLabel}
          </Button>
        </div>
      </div>
    </div>
  );
}
