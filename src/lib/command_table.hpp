// The program's 38 commands: name, argument form and how each one runs.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvel {

enum class ArgForm { json, bytes };
enum class RunMode { synchronous, task };

struct CommandSpec {
  std::string_view name;
  ArgForm form;
  RunMode mode;
};

// In registration order.
inline constexpr std::array<CommandSpec, 38> COMMANDS{{
    {"app_exit", ArgForm::json, RunMode::synchronous},
    {"cellpose_segment", ArgForm::bytes, RunMode::task},
    {"cellpose_check", ArgForm::json, RunMode::task},
    {"decode_raw", ArgForm::bytes, RunMode::task},
    {"import_image", ArgForm::bytes, RunMode::task},
    {"stage_figure", ArgForm::bytes, RunMode::task},
    {"save_figures", ArgForm::json, RunMode::task},
    {"discard_figures", ArgForm::json, RunMode::task},
    {"google_oauth_cancel", ArgForm::json, RunMode::synchronous},
    {"google_oauth_start", ArgForm::json, RunMode::task},
    {"account_token_delete", ArgForm::json, RunMode::task},
    {"account_token_set", ArgForm::json, RunMode::task},
    {"account_token_get", ArgForm::json, RunMode::task},
    {"account_request", ArgForm::json, RunMode::task},
    {"provider_request", ArgForm::json, RunMode::task},
    {"delete_api_key", ArgForm::json, RunMode::task},
    {"has_api_key", ArgForm::json, RunMode::task},
    {"set_api_key", ArgForm::json, RunMode::task},
    {"delete_doc", ArgForm::json, RunMode::task},
    {"read_doc", ArgForm::json, RunMode::task},
    {"write_doc", ArgForm::bytes, RunMode::task},
    {"read_local_file", ArgForm::json, RunMode::task},
    {"write_file", ArgForm::bytes, RunMode::task},
    {"import_project", ArgForm::json, RunMode::task},
    {"export_project", ArgForm::json, RunMode::task},
    {"copy_image", ArgForm::json, RunMode::task},
    {"delete_image", ArgForm::json, RunMode::task},
    {"read_image", ArgForm::json, RunMode::task},
    {"read_thumbnail", ArgForm::json, RunMode::task},
    {"request_image", ArgForm::json, RunMode::task},
    {"drop_request_images", ArgForm::json, RunMode::task},
    {"write_image", ArgForm::bytes, RunMode::task},
    {"delete_project", ArgForm::json, RunMode::task},
    {"write_context", ArgForm::json, RunMode::task},
    {"write_project", ArgForm::json, RunMode::task},
    {"read_project", ArgForm::json, RunMode::task},
    {"list_projects", ArgForm::json, RunMode::task},
    {"default_projects_dir", ArgForm::json, RunMode::task},
}};

inline constexpr std::size_t MIN_COMMAND_NAME = 8;
inline constexpr std::size_t MAX_COMMAND_NAME = 20;

// Exact, case-sensitive lookup; lengths are compared before the text.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace quorvel
