import { useEffect, useRef, useState } from "react";
import {
  TEST_SUCCEEDED,
  deleteConfig,
  saveConfig,
  setDefaultConfig,
  testConnection,
  testFailureMessage,
} from "../../models/configActions";
import { defaultDraft, draftToConfig, providerDisplayName, type ModelDraft } from "../../models/draft";
import { useProviderCatalog } from "../../models/providerCatalog";
import { KeyNote, ModelForm, type TestResult } from "../../models/ModelForm";
import { usePageStore } from "../../store/pageStore";
import type { ModelConfig, ProviderCatalog } from "../../store/types";
import { Button, Plus, SectionHeading, Surface, Text, cn } from "../../ui";
import { MenuButton } from "./parts";

export interface ModelsViewProps {
  // The page store's configurations unless given.
  configs?: ModelConfig[];
  // `onStored` hears of the stored configuration before the later steps of the save.
  onSave?(config: ModelConfig, onStored?: (stored: ModelConfig) => void): Promise<void>;
  onDelete?(id: string): Promise<void>;
  onSetDefault?(id: string): Promise<void>;
}

type Mode = { kind: "browse" } | { kind: "create" | "edit"; draft: ModelDraft };

const NOTICE_LIFETIME_MS = { success: 2_000, error: 4_000 } as const;

// Failures of the configuration actions reach the view and go no further: the list stays as it was.
const ignore = () => {};

function MetaLine({ config, catalog }: { config: ModelConfig; catalog: ProviderCatalog | null }) {
  return (
    <Text variant="ui" tone="secondary" mono truncate>
      {providerDisplayName(config.provider, catalog)} / {config.model}
    </Text>
  );
}

function NoticeBubble({ notice }: { notice: TestResult }) {
  const success = notice.kind === "success";
  return (
    <Surface
      tone="panel"
      radius="md"
      shadow="surface"
      role="status"
      className={cn(
        "pointer-events-none absolute -top-5 right-0 z-30 w-max max-w-88 px-3 py-2",
        success ? "border-app-success/30 bg-app-success-soft/80" : "border-app-danger/30 bg-app-danger-soft/80",
      )}
    >
      <Text variant="ui" tone={success ? "success" : "danger"}>
        {notice.message}
      </Text>
    </Surface>
  );
}

export function ModelsView({
  configs: givenConfigs,
  onSave = saveConfig,
  onDelete: givenDelete,
  onSetDefault = setDefaultConfig,
}: ModelsViewProps) {
  const storeConfigs = usePageStore((state) => state.configs);
  const configs = givenConfigs ?? storeConfigs;
  const catalog = useProviderCatalog();
  const onDelete = givenDelete ?? ((id: string) => deleteConfig(id, catalog));
  const [mode, setMode] = useState<Mode>({ kind: "browse" });
  const [busy, setBusy] = useState(false);
  const [testingId, setTestingId] = useState<string | null>(null);
  const [notice, setNotice] = useState<TestResult | null>(null);
  const latestTest = useRef(0);
  const latestShown = useRef(0);

  // Each notice has its own time, counted only while the list shows.
  useEffect(() => {
    if (!notice || mode.kind !== "browse") return;
    const timer = setTimeout(() => setNotice(null), NOTICE_LIFETIME_MS[notice.kind]);
    return () => clearTimeout(timer);
  }, [notice, mode.kind]);

  const defaultConfig = configs.find((config) => config.is_default);
  const others = configs.filter((config) => !config.is_default);

  const open = (kind: "create" | "edit", draft: ModelDraft) => {
    setNotice(null);
    setMode({ kind, draft });
  };
  const edit = (config: ModelConfig) => open("edit", defaultDraft(config, config.is_default, catalog));

  const test = (config: ModelConfig) => {
    const mine = ++latestTest.current;
    setTestingId(config.id);
    setNotice(null);
    testConnection(defaultDraft(config, config.is_default, catalog))
      .then(
        (): TestResult => ({ kind: "success", message: TEST_SUCCEEDED }),
        (failure: unknown): TestResult => ({ kind: "error", message: testFailureMessage(failure) }),
      )
      .then((result) => {
        // An older test's outcome never replaces a newer one's, nor forgets the newer test.
        if (mine > latestShown.current) {
          latestShown.current = mine;
          setNotice(result);
        }
        if (mine === latestTest.current) setTestingId(null);
      });
  };

  const testAction = (config: ModelConfig) => ({
    label: testingId === config.id ? "测试中…" : "测试连接",
    disabled: testingId === config.id,
    run: () => test(config),
  });

  if (mode.kind !== "browse") {
    const submit = () => {
      const config = draftToConfig(mode.draft);
      config.created_at = configs.find((listed) => listed.id === config.id)?.created_at ?? 0;
      setBusy(true);
      // A retry after a later step failed updates the stored configuration.
      const learnId = ({ id }: ModelConfig) =>
        setMode((current) => (current.kind === "browse" ? current : { ...current, draft: { ...current.draft, id } }));
      onSave(config, learnId)
        .then(() => {
          setNotice(null);
          setMode({ kind: "browse" });
        }, ignore)
        .finally(() => setBusy(false));
    };
    return (
      <div className="flex w-full max-w-app-model-form flex-1 flex-col">
        <ModelForm
          draft={mode.draft}
          busy={busy}
          submitLabel="保存"
          cancelLabel="取消"
          onChange={(draft) => setMode({ kind: mode.kind, draft })}
          onSubmit={submit}
          onCancel={() => setMode({ kind: "browse" })}
        />
      </div>
    );
  }

  return (
    <div className="relative flex flex-1 flex-col gap-app-section-gap">
      {notice && <NoticeBubble notice={notice} />}
      <section className="flex flex-col gap-app-group-gap">
        <SectionHeading>默认模型</SectionHeading>
        <Surface tone="panel" padding="md">
          <div className="flex flex-col gap-app-group-gap md:flex-row md:items-center md:justify-between">
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              {defaultConfig ? (
                <>
                  <Text weight="medium" truncate>
                    {defaultConfig.name}
                  </Text>
                  <MetaLine config={defaultConfig} catalog={catalog} />
                </>
              ) : (
                <>
                  <Text weight="medium">尚未配置默认模型</Text>
                  <Text variant="ui" tone="secondary">
                    先完成一个默认模型配置后再新增其他模型。
                  </Text>
                </>
              )}
            </div>
            <div className="flex flex-wrap items-center gap-app-inline-gap">
              {defaultConfig ? (
                <>
                  <Button variant="outline" size="sm" className="font-normal" onClick={() => edit(defaultConfig)}>
                    编辑
                  </Button>
                  <MenuButton label="更多" actions={[testAction(defaultConfig)]} />
                </>
              ) : (
                <Button onClick={() => open("create", defaultDraft({ is_default: true }, true, catalog))}>
                  配置默认模型
                </Button>
              )}
            </div>
          </div>
        </Surface>
      </section>
      <section className="flex flex-col gap-app-group-gap">
        <SectionHeading>其他模型</SectionHeading>
        <Surface tone="panel">
          {others.length === 0 ? (
            <Text variant="ui" tone="secondary" className="px-app-panel-x py-app-panel-y">
              还没有其他模型配置。
            </Text>
          ) : (
            <ul className="divide-y divide-app-border">
              {others.map((config, index) => (
                <li
                  key={`${config.id}-${index}`}
                  className="flex flex-col gap-3 px-app-panel-x py-app-row-y md:flex-row md:items-center md:justify-between"
                >
                  <div className="flex min-w-0 flex-1 flex-col gap-0.5">
                    <Text weight="medium" truncate>
                      {config.name}
                    </Text>
                    <MetaLine config={config} catalog={catalog} />
                  </div>
                  <div className="flex flex-wrap items-center gap-app-row-gap">
                    <Button variant="outline" size="sm" className="font-normal" onClick={() => edit(config)}>
                      编辑
                    </Button>
                    <MenuButton
                      label="更多"
                      actions={[
                        testAction(config),
                        { label: "设为默认", run: () => void onSetDefault(config.id).catch(ignore) },
                        { label: "删除", danger: true, run: () => void onDelete(config.id).catch(ignore) },
                      ]}
                    />
                  </div>
                </li>
              ))}
            </ul>
          )}
        </Surface>
      </section>
      <div className="mt-auto flex flex-col gap-app-bottom-gap pt-2 md:flex-row md:items-center md:justify-between">
        <KeyNote />
        <Button
          className="gap-1.5 self-end md:self-auto"
          onClick={() => open("create", defaultDraft({ is_default: false }, false, catalog))}
        >
          <Plus aria-hidden className="size-4" />
          新增模型
        </Button>
      </div>
    </div>
  );
}
