// The native application menu as data, and the step that puts the program's
// own quit item into the platform's default menu.
#pragma once

#include <string>
#include <vector>

#include "lib/result.hpp"

namespace quorvel {

struct MenuItem {
  std::string id;
  std::string text;
  std::string accelerator{};  // "CmdOrCtrl+Q" style; empty for none
  bool enabled = true;
  std::vector<MenuItem> submenu{};  // non-empty (or `is_submenu`) for a submenu
  bool is_submenu = false;
};

using Menu = std::vector<MenuItem>;

// The default menu the platform layer starts from.
Menu default_menu();

// Replaces the last item of the first submenu with the quit item ("Salir de
// Quorvel", accelerator Cmd+Q, shown as Ctrl+Q here); an empty application
// submenu still gets it; a menu whose first entry is not a submenu is left
// unchanged.
Menu setup_menu(Menu menu);

}  // namespace quorvel
