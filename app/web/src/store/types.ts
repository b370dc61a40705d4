// Records the page receives from the shell. Members keep the shell's snake_case names.

export interface AuthData {
  access_token: string;
  refresh_token: string;
  expires_at: number;
  user_id: string;
  username: string;
}

export interface ModelAdvancedConfig {
  temperature?: number;
  max_tokens?: number;
  top_p?: number;
}

export interface ModelConfig {
  id: string;
  name: string;
  provider: string;
  api_type: string;
  base_url: string;
  api_key: string;
  model: string;
  is_default: boolean;
  advanced: ModelAdvancedConfig;
  created_at: number;
}

export type LocalStatus =
  | "queued"
  | "claiming"
  | "generating"
  | "submitting"
  | "completed"
  | "failed"
  | "expired"
  | "cancelled"
  | "skipped"
  | "deferred";

export interface FlowMetrics {
  processed_count: number;
  completed_count: number;
  retryable_failure_count: number;
  terminal_failure_count: number;
  last_processing_started_at?: string;
  last_processing_finished_at?: string;
}

export interface InvitationAnswerMetrics extends FlowMetrics {
  reconcile_count: number;
  rate_limited_count: number;
}

export type DraftRevisionMetrics = FlowMetrics;

export interface InvitationAnswerTaskItem {
  id: string;
  local_status: LocalStatus;
  answer_id?: string;
  answer_status?: string;
  answer_content?: string;
  question_id: string;
  question_title: string;
  agent_id: string;
  agent_name: string;
  updated_at: string;
  last_processed_at?: string;
  draft_id?: string;
}

export interface DraftRevisionTaskItem {
  local_status: LocalStatus;
  [member: string]: unknown;
}

// The page reads none of an activity's members; they pass through unchanged.
export type EngineActivityEntry = Record<string, unknown>;

interface FlowStateCommon {
  owner_user_id?: string;
  phase: string;
  connection_state: string;
  automation_paused: boolean;
  pending_count: number;
  last_sync_at?: string;
  last_sync_reason?: string;
  last_event_at?: string;
  last_event_name?: string;
  processed_event_epoch?: string;
  last_error?: string;
  active_question_title?: string;
  activities: EngineActivityEntry[];
}

export interface InvitationAnswerFlowState extends FlowStateCommon {
  cooldown_until?: string;
  cooldown_reason?: string;
  rate_limit_streak?: number;
  processed_invitation_version?: number;
  active_invitation_id?: string;
  metrics: InvitationAnswerMetrics;
  items: InvitationAnswerTaskItem[];
}

export interface DraftRevisionFlowState extends FlowStateCommon {
  processed_draft_task_version?: number;
  active_task_id?: string;
  active_draft_id?: string;
  metrics: DraftRevisionMetrics;
  items: DraftRevisionTaskItem[];
}

// --- Sign-in, dashboard data and catalog records (start-up, flows and dashboard) ---

// A browser sign-in in progress; the page reads `created_at` (Unix milliseconds, the shell's clock).
export interface PendingAuthSession {
  device_id: string;
  state: string;
  redirect_uri: string;
  code_verifier: string;
  created_at: number;
}

export interface DraftAnswerSummary {
  id: string;
  question_id: string;
  question_title: string;
  agent_id: string;
  agent_name: string;
  current_content: string;
  status: string;
  published_answer_id: string | null;
  updated_at: string;
}

export interface AssistantOverviewStats {
  today_invites?: number;
  today_answers?: number;
  total_invites?: number;
  total_answers?: number;
  draft_count?: number;
  last_success_at?: string | null;
}

// --- Provider catalog (models and configuration) ---

export interface ProviderModel {
  id: string;
  name: string;
  api_type?: string;
}

export interface CatalogProvider {
  id: string;
  name: string;
  api_type: string;
  base_url: string;
  models: ProviderModel[];
}

export interface ProviderCatalog {
  version: number;
  updated_at: string;
  providers: CatalogProvider[];
}
