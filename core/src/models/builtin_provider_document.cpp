// The built-in provider catalog, compiled in. Each base address is the provider's public HTTPS API
// endpoint without a trailing "/".
#include "models/provider_catalog.hpp"

namespace kestro::core {

namespace {
// The compiler sees only a raw string, so a missing comma or a misspelt key in the JSON still
// builds. The text ends at the first )json" and may hold quotes and backslashes unescaped.
// Provider ids are unique, and none is "custom", the id for which validate_model_connection_config
// demands an address from the user. The api_type is set per provider, not per model. Base
// addresses differ in shape: some end in a version segment such as /v1 or /v4, others are a bare
// host, so a version cannot be assumed when a path is appended. Model ids are case-sensitive text,
// and display names are not derivable from them.
constexpr std::string_view kBuiltinDocument = R"json({
  "version": 1,
  "updated_at": "2026-09-20T00:00:00Z",
  "providers": [
    {
      "id": "openai",
      "name": "OpenAI",
      "api_type": "openai_completions",
      "base_url": "https://api.openai.com/v1",
      "models": [
        { "id": "gpt-6-astra", "name": "GPT-6 Astra" },
        { "id": "gpt-5.6", "name": "GPT-5.6" },
        { "id": "gpt-5.5-pro", "name": "GPT-5.5 Pro" },
        { "id": "gpt-5.5", "name": "GPT-5.5" },
        { "id": "gpt-5.4", "name": "GPT-5.4" },
        { "id": "gpt-5.4-mini", "name": "GPT-5.4 mini" },
        { "id": "gpt-5.4-nano", "name": "GPT-5.4 nano" }
      ]
    },
    {
      "id": "anthropic",
      "name": "Anthropic",
      "api_type": "anthropic_messages",
      "base_url": "https://api.anthropic.com",
      "models": [
        { "id": "claude-fable-5-1", "name": "Claude Fable 5.1" },
        { "id": "claude-opus-5", "name": "Claude Opus 5" },
        { "id": "claude-sonnet-5", "name": "Claude Sonnet 5" },
        { "id": "claude-fable-5", "name": "Claude Fable 5" },
        { "id": "claude-opus-4-8", "name": "Claude Opus 4.8" },
        { "id": "claude-sonnet-4-6", "name": "Claude Sonnet 4.6" }
      ]
    },
    {
      "id": "google",
      "name": "Google",
      "api_type": "openai_completions",
      "base_url": "https://generativelanguage.googleapis.com/v1beta/openai",
      "models": [
        { "id": "gemini-3.8-flash", "name": "Gemini 3.8 Flash" },
        { "id": "gemini-3.1-pro-preview", "name": "Gemini 3.1 Pro Preview" },
        { "id": "gemini-flash-latest", "name": "Gemini Flash Latest" },
        { "id": "gemini-3.7-flash", "name": "Gemini 3.7 Flash" },
        { "id": "gemini-flash-lite-latest", "name": "Gemini Flash-Lite Latest" }
      ]
    },
    {
      "id": "xai",
      "name": "xAI",
      "api_type": "openai_completions",
      "base_url": "https://api.x.ai/v1",
      "models": [
        { "id": "grok-4.6", "name": "Grok 4.6" },
        { "id": "grok-4.5", "name": "Grok 4.5" },
        { "id": "grok-4.3", "name": "Grok 4.3" }
      ]
    },
    {
      "id": "zhipu",
      "name": "智谱 AI",
      "api_type": "openai_completions",
      "base_url": "https://open.bigmodel.cn/api/paas/v4",
      "models": [
        { "id": "glm-5.3", "name": "GLM-5.3" },
        { "id": "glm-5.3-flash", "name": "GLM-5.3 Flash" },
        { "id": "glm-5.2", "name": "GLM-5.2" },
        { "id": "glm-5.1", "name": "GLM-5.1" },
        { "id": "glm-5", "name": "GLM-5" }
      ]
    },
    {
      "id": "minimax",
      "name": "MiniMax",
      "api_type": "openai_completions",
      "base_url": "https://api.minimaxi.com/v1",
      "models": [
        { "id": "MiniMax-M3", "name": "MiniMax M3" },
        { "id": "MiniMax-M2.7", "name": "MiniMax M2.7" },
        { "id": "MiniMax-M2.7-highspeed", "name": "MiniMax M2.7 Highspeed" },
        { "id": "MiniMax-M2.5", "name": "MiniMax M2.5" }
      ]
    },
    {
      "id": "kimi",
      "name": "Kimi",
      "api_type": "openai_completions",
      "base_url": "https://api.moonshot.cn/v1",
      "models": [
        { "id": "kimi-k3", "name": "Kimi K3" },
        { "id": "kimi-k2.6", "name": "Kimi K2.6" },
        { "id": "kimi-k2.7-code", "name": "Kimi K2.7 Code" }
      ]
    },
    {
      "id": "xiaomi",
      "name": "小米 MiMo",
      "api_type": "openai_completions",
      "base_url": "https://api.xiaomimimo.com/v1",
      "models": [
        { "id": "mimo-v2.5-pro", "name": "MiMo V2.5 Pro" },
        { "id": "mimo-v2.5", "name": "MiMo V2.5" },
        { "id": "mimo-v2.5-pro-ultraspeed", "name": "MiMo V2.5 Pro UltraSpeed" },
        { "id": "mimo-v2-flash", "name": "MiMo V2 Flash" }
      ]
    },
    {
      "id": "deepseek",
      "name": "DeepSeek",
      "api_type": "openai_completions",
      "base_url": "https://api.deepseek.com",
      "models": [
        { "id": "deepseek-flash", "name": "DeepSeek V4.1 Flash" },
        { "id": "deepseek-v4-pro", "name": "DeepSeek V4 Pro" },
        { "id": "deepseek-v4-flash", "name": "DeepSeek V4 Flash" }
      ]
    },
    {
      "id": "ark",
      "name": "火山方舟",
      "api_type": "openai_completions",
      "base_url": "https://ark.cn-beijing.volces.com/api/v3",
      "models": [
        { "id": "doubao-seed-2-1-pro-260628", "name": "Seed 2.1 Pro" },
        { "id": "doubao-seed-2-1-turbo-260628", "name": "Seed 2.1 Turbo" },
        { "id": "doubao-seed-2-0-pro-260215", "name": "Seed 2.0 Pro" },
        { "id": "doubao-seed-2-0-mini-260428", "name": "Seed 2.0 Mini" },
        { "id": "doubao-seed-1-8-251228", "name": "Seed 1.8" }
      ]
    },
    {
      "id": "qwen",
      "name": "通义千问",
      "api_type": "openai_completions",
      "base_url": "https://dashscope.aliyuncs.com/compatible-mode/v1",
      "models": [
        { "id": "qwen3.8-max", "name": "Qwen3.8 Max" },
        { "id": "qwen3.8-flash", "name": "Qwen3.8 Flash" },
        { "id": "qwen3.7-max", "name": "Qwen3.7 Max" },
        { "id": "qwen3.7-plus", "name": "Qwen3.7 Plus" },
        { "id": "qwen3.7-flash", "name": "Qwen3.7 Flash" }
      ]
    }
  ]
}
)json";
}  // namespace

// Returns the document as text, not as parsed providers, so turning it into a catalog is left to
// the caller. The view refers to a string literal, which exists for the whole run: it may be kept
// without copying and read from several threads at once. Its length is fixed at compile time and
// includes the newline after the closing brace, which JSON treats as white space.
std::string_view builtin_provider_catalog_text() { return kBuiltinDocument; }

}  // namespace kestro::core
