import { useEffect, useRef, type ReactNode } from "react";
import { useDashboardData, useReviewDraftItems, useRoot } from "../../flows/RootContext";
import { providerDisplayName } from "../../models/draft";
import { useProviderCatalog } from "../../models/providerCatalog";
import { usePageStore } from "../../store/pageStore";
import type { AssistantOverviewStats } from "../../store/types";
import { cn, SectionHeading, Surface, Text } from "../../ui";
import { flowStatus, lastAnswerText, type StatusTone } from "./overviewText";

const DOTS: Record<StatusTone, string> = {
  muted: "bg-app-text-muted",
  success: "bg-app-success",
  warning: "bg-app-warning",
  danger: "bg-app-danger",
  info: "bg-app-info",
};

type Count = Exclude<keyof AssistantOverviewStats, "last_success_at">;

const STAT_ROWS: { key: Count; label: string }[][] = [
  [
    { key: "today_invites", label: "今日邀请" },
    { key: "today_answers", label: "今日回答" },
    { key: "draft_count", label: "草稿" },
  ],
  [
    { key: "total_invites", label: "累计邀请" },
    { key: "total_answers", label: "累计回答" },
  ],
];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section>
      <SectionHeading>{title}</SectionHeading>
      <div className="mt-4">{children}</div>
    </section>
  );
}

function StatCard({ value, label, placeholder = false }: { value: number; label: string; placeholder?: boolean }) {
  return (
    <Surface
      tone="surface"
      radius="lg"
      aria-hidden={placeholder || undefined}
      data-stat={placeholder ? undefined : label}
      className={cn("flex flex-col gap-1.5 px-5 py-4", placeholder && "pointer-events-none opacity-0")}
    >
      <Text variant="stat" mono weight="semibold">
        {value}
      </Text>
      <Text variant="label" tone="secondary">
        {label}
      </Text>
    </Surface>
  );
}

function InfoRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-2">
      <Text as="span" variant="ui" tone="secondary">
        {label}
      </Text>
      {children}
    </div>
  );
}

// Statistics: a forced fetch when shown and when the user changes, and again when the completed count or
// the number of drafts to review moves.
function useOverviewStats(): AssistantOverviewStats | null {
  const root = useRoot();
  const userId = usePageStore((s) => s.auth?.user_id ?? "");
  const completed = usePageStore((s) => s.invitationFlowState.metrics?.completed_count ?? 0);
  const reviewCount = useReviewDraftItems().length;

  useEffect(() => {
    root.overview.show(userId);
    return () => root.overview.hide();
  }, [root, userId]);

  const shown = useRef(false);
  useEffect(() => {
    if (!shown.current) {
      shown.current = true;
      return;
    }
    if (userId) root.overview.fetch(userId, true);
    // Only the two counts trigger this fetch; the user's change is the effect above.
  }, [completed, reviewCount]);

  return useDashboardData((d) => d.overview);
}

export function OverviewView() {
  const flow = usePageStore((s) => s.invitationFlowState);
  const defaultConfig = usePageStore((s) => s.defaultConfig);
  const catalog = useProviderCatalog();
  const stats = useOverviewStats();
  const status = flowStatus(flow);

  return (
    <div className="flex flex-col gap-7">
      <Section title="状态">
        <Surface tone="surface" radius="lg" padding="lg" className="flex flex-col gap-3" data-testid="status-card">
          <div className="flex items-center gap-2">
            <span className={cn("size-2 shrink-0 rounded-full", DOTS[status.tone])} data-tone={status.tone} />
            <Text as="span" variant="body" weight="medium">
              {status.label}
            </Text>
          </div>
          <div className="flex flex-col gap-3">
            <InfoRow label="默认模型">
              <Text as="span" variant="ui" mono={defaultConfig !== null} className="min-w-0 flex-1">
                {defaultConfig
                  ? `${providerDisplayName(defaultConfig.provider, catalog)} / ${defaultConfig.model}`
                  : "未配置"}
              </Text>
            </InfoRow>
            <InfoRow label="最近回答">
              <Text as="span" variant="ui" className="min-w-0 flex-1">
                {lastAnswerText(stats?.last_success_at)}
              </Text>
            </InfoRow>
          </div>
        </Surface>
      </Section>
      <Section title="统计">
        <div className="flex flex-col gap-3">
          {STAT_ROWS.map((row, index) => (
            <div key={index} className="grid grid-cols-1 gap-3 md:grid-cols-3">
              {row.map(({ key, label }) => (
                <StatCard key={key} value={stats?.[key] ?? 0} label={label} />
              ))}
              {row.length < 3 && <StatCard value={0} label="占位" placeholder />}
            </div>
          ))}
        </div>
      </Section>
    </div>
  );
}
