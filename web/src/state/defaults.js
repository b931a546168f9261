// Fresh default records; each call returns new objects so that callers may
// change them freely.

const nowSeconds = () => Math.floor(Date.now() / 1000);

export const metricsVisibilityDefaults = () => ({
  cpu: true, memory: true, swap: true, network: true, disk: true, processes: true, mounts: true,
});

export const alertRuleDefaults = () => [
  { id: "alert-cpu", metric: "cpu", threshold: 85, cooldown_secs: 60, enabled: true },
  { id: "alert-mem", metric: "memory", threshold: 90, cooldown_secs: 60, enabled: true },
  { id: "alert-disk", metric: "disk", threshold: 90, cooldown_secs: 120, enabled: true },
];

export const settingsDefaults = () => ({
  language: "zh-CN",
  close_action: "ask",
  local_shell_privilege: "ask",
  auto_check_updates: true,
  font_family: '"Cascadia Mono", Consolas, monospace',
  font_size: 14,
  theme: "obsidian-emerald",
  copy_on_select: false,
  right_click_paste: true,
  auto_reconnect: true,
  reconnect_max_attempts: 3,
  connect_timeout_secs: 15,
  metrics_interval_secs: 2,
  metrics_process_limit: 6,
  metrics_warn_percent: 75,
  metrics_danger_percent: 90,
  metrics_visible: metricsVisibilityDefaults(),
  metrics_collapsed: [],
  create_backup_on_edit: true,
  verify_transfer_checksum: true,
  alert_rules: alertRuleDefaults(),
});

export const connectionMetaDefaults = () => ({
  group: "",
  tags: [],
  favorite: false,
  sort_order: 0,
  connect_timeout_secs: null,
  auto_reconnect: null,
});

export const presetSnippets = (updatedAt = nowSeconds()) => [
  {
    id: "preset-update-apt",
    name: "更新系统软件包 (Debian/Ubuntu)",
    command: "sudo apt update && sudo apt upgrade -y",
    group: "系统维护",
    shortcut: "Alt+1",
    description: "刷新软件源并更新已安装软件包",
    updated_at: updatedAt,
  },
  {
    id: "preset-journal-tail",
    name: "查看最近系统日志",
    command: "journalctl -xe -n 100 --no-pager",
    group: "日志排查",
    shortcut: "Alt+2",
    description: "显示最近 100 条系统报错与服务日志",
    updated_at: updatedAt,
  },
  {
    id: "preset-restart-service",
    name: "重启并检查服务状态",
    command: "sudo systemctl restart {service} && sudo systemctl status {service} --no-pager",
    group: "服务管理",
    shortcut: "Alt+3",
    description: "支持变量 {service}，例如 nginx、docker",
    updated_at: updatedAt,
  },
  {
    id: "preset-domain-cert",
    name: "检查域名站点与证书",
    command: "curl -Iv https://{domain} 2>&1 | head -n 25",
    group: "网络诊断",
    shortcut: "Alt+4",
    description: "使用变量 {domain} 检查 HTTPS 响应头与证书信息",
    updated_at: updatedAt,
  },
];

export const initialWorkbench = () => ({
  schema_version: 1,
  connection_meta: {},
  history: [],
  snippets: presetSnippets(),
  settings: settingsDefaults(),
});
