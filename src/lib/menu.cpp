#include "lib/menu.hpp"

namespace quorvel {

Menu default_menu() {
  MenuItem app{.id = "app", .text = "Quorvel", .is_submenu = true};
  app.submenu.push_back({.id = "hide", .text = "Ocultar Quorvel", .accelerator = "CmdOrCtrl+H"});
  app.submenu.push_back({.id = "quit-default", .text = "Salir", .accelerator = "CmdOrCtrl+Q"});
  MenuItem edit{.id = "edit", .text = "Edición", .is_submenu = true};
  edit.submenu.push_back({.id = "undo", .text = "Deshacer", .accelerator = "CmdOrCtrl+Z"});
  edit.submenu.push_back({.id = "redo", .text = "Rehacer", .accelerator = "CmdOrCtrl+Shift+Z"});
  edit.submenu.push_back({.id = "cut", .text = "Cortar", .accelerator = "CmdOrCtrl+X"});
  edit.submenu.push_back({.id = "copy", .text = "Copiar", .accelerator = "CmdOrCtrl+C"});
  edit.submenu.push_back({.id = "paste", .text = "Pegar", .accelerator = "CmdOrCtrl+V"});
  edit.submenu.push_back({.id = "select-all", .text = "Seleccionar todo", .accelerator = "CmdOrCtrl+A"});
  return {app, edit};
}

Menu setup_menu(Menu menu) {
  if (menu.empty() || !menu.front().is_submenu) return menu;
  auto& items = menu.front().submenu;
  if (!items.empty()) items.pop_back();
  items.push_back({.id = "quit", .text = "Salir de Quorvel", .accelerator = "CmdOrCtrl+Q", .enabled = true});
  return menu;
}

}  // namespace quorvel
