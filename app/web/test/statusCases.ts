// The invitation flow's states and the status the overview shows for each (label, dot tone).
export const STATUS_CASES: [Record<string, unknown>, string, string][] = [
  [{ phase: "error", automation_paused: true }, "已暂停", "muted"],
  [{ phase: "running" }, "正在运行", "success"],
  [{ phase: "reconnecting" }, "重连中", "warning"],
  [{ phase: "error" }, "异常", "danger"],
  [{ phase: "starting" }, "启动中", "warning"],
  [{ phase: "stopped" }, "已停止", "muted"],
  [{ phase: "idle" }, "空闲", "muted"],
  [{ phase: "toString" }, "空闲", "muted"],
  [{}, "空闲", "muted"],
];
