import { useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge/bridge";
import { API_BASE_URL, MY_AGENTS_URL } from "../../config";
import { usePageStore } from "../../store/pageStore";
import type { ModelConfig } from "../../store/types";
import {
  Button,
  ExternalLink,
  Notice,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Surface,
  Text,
  cn,
} from "../../ui";

export interface AgentSummary {
  id: string;
  name: string;
}

// Agent id to model configuration id; an agent without an entry follows the default configuration.
export type Assignments = Record<string, string>;

export const FOLLOW_DEFAULT = "follow-default";
const FOLLOW_DEFAULT_LABEL = "跟随默认模型";
export const LOAD_FAILED = "获取 Agent 列表失败";
export const SAVE_FAILED = "保存 Agent 模型分配失败";

const failureText = (failure: unknown, fixed: string) => (failure instanceof Error ? failure.message : fixed);

export function shownChoice(assignments: Assignments, agentId: string, configs: ModelConfig[]): string {
  const assigned = assignments[agentId];
  return assigned !== undefined && configs.some((config) => config.id === assigned) ? assigned : FOLLOW_DEFAULT;
}

export function withChoice(assignments: Assignments, agentId: string, modelId: string | undefined): Assignments {
  const next = { ...assignments };
  if (modelId === undefined) delete next[agentId];
  else next[agentId] = modelId;
  return next;
}

const ROW = "flex items-center gap-app-row-gap px-app-panel-x py-app-row-y";

function PlaceholderRows() {
  return (
    <Surface tone="surface" aria-busy className="overflow-hidden">
      <div className="divide-y divide-app-border">
        {Array.from({ length: 5 }, (_, index) => (
          <div key={index} data-placeholder-row className={cn(ROW, "gap-app-inline-gap")}>
            <div className="h-app-icon flex-1 animate-pulse rounded-[.25rem] bg-app-panel" />
            <div className="h-8 w-app-select-compact animate-pulse rounded-app-md bg-app-panel" />
          </div>
        ))}
      </div>
    </Surface>
  );
}

interface AgentRowProps {
  agent: AgentSummary;
  choice: string;
  configs: ModelConfig[];
  onChoose(value: string): void;
}

function AgentRow({ agent, choice, configs, onChoose }: AgentRowProps) {
  const following = choice === FOLLOW_DEFAULT;
  const label = following ? FOLLOW_DEFAULT_LABEL : configs.find((config) => config.id === choice)?.name;
  return (
    <li className={ROW}>
      <Text weight="medium" truncate className="min-w-0 flex-1">
        {agent.name}
      </Text>
      <Select value={choice} onValueChange={onChoose}>
        <SelectTrigger
          controlSize="sm"
          aria-label={agent.name}
          // The compact trigger cuts longer texts: the whole choice shows on hover.
          title={label}
          className={cn(
            "w-app-select-compact shrink-0",
            following ? "text-app-text-secondary" : "font-mono text-app-text-primary",
          )}
        >
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value={FOLLOW_DEFAULT}>{FOLLOW_DEFAULT_LABEL}</SelectItem>
          {configs.map((config, index) => (
            <SelectItem key={`${config.id}-${index}`} value={config.id}>
              {config.name}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </li>
  );
}

export interface AgentsViewProps {
  // The page store's configurations unless given.
  configs?: ModelConfig[];
}

export function AgentsView({ configs: givenConfigs }: AgentsViewProps) {
  const storeConfigs = usePageStore((state) => state.configs);
  const configs = givenConfigs ?? storeConfigs;
  const [agents, setAgents] = useState<AgentSummary[]>([]);
  const [assignments, setAssignments] = useState<Assignments>({});
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // What the screen shows right now, so that quick changes each start from the one before.
  const current = useRef<Assignments>({});
  const alive = useRef(true);

  const show = (next: Assignments) => {
    current.current = next;
    setAssignments(next);
  };

  useEffect(() => {
    alive.current = true;
    Promise.all([
      invoke<AgentSummary[] | null>("list_agents", { apiBaseUrl: API_BASE_URL }),
      invoke<Assignments | null>("list_agent_model_assignments"),
    ]).then(
      ([listed, assigned]) => {
        if (!alive.current) return;
        setAgents(listed ?? []);
        show(assigned ?? {});
        setLoading(false);
      },
      (failure: unknown) => {
        if (!alive.current) return;
        setError(failureText(failure, LOAD_FAILED));
        setLoading(false);
      },
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const choose = (agentId: string, value: string) => {
    const modelId = value === FOLLOW_DEFAULT ? undefined : value;
    const previous = current.current;
    show(withChoice(previous, agentId, modelId));
    setError(null);
    // Without a model id the shell lets the agent follow the default configuration.
    const args = modelId === undefined ? { agentId } : { agentId, modelId };
    invoke("save_agent_model_assignment", args).catch((failure: unknown) => {
      if (!alive.current) return;
      show(previous);
      setError(failureText(failure, SAVE_FAILED));
    });
  };

  let content;
  if (loading) content = <PlaceholderRows />;
  else if (error !== null)
    content = (
      <Surface tone="surface" padding="md">
        <Notice tone="danger">{error}</Notice>
      </Surface>
    );
  else if (agents.length === 0)
    content = (
      <Surface tone="surface" padding="md">
        <Text variant="ui" tone="secondary">
          当前没有可配置的 Agents。
        </Text>
      </Surface>
    );
  else
    content = (
      <Surface tone="surface" className="overflow-hidden">
        <ul className="divide-y divide-app-border">
          {agents.map((agent, index) => (
            <AgentRow
              key={`${agent.id}-${index}`}
              agent={agent}
              choice={shownChoice(assignments, agent.id, configs)}
              configs={configs}
              onChoose={(value) => choose(agent.id, value)}
            />
          ))}
        </ul>
      </Surface>
    );

  return (
    <div className="flex flex-1 flex-col gap-app-section-gap">
      {content}
      <div className="mt-auto flex justify-end">
        <Button
          variant="outline"
          className="gap-1.5 font-normal"
          onClick={() => void invoke("open_external_url", { url: MY_AGENTS_URL }).catch(() => {})}
        >
          <ExternalLink aria-hidden className="size-app-icon-sm" />
          管理 Agents
        </Button>
      </div>
    </div>
  );
}
