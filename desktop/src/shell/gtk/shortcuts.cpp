// Global shortcuts through keybinder (X11 key grabs).
#include <keybinder.h>

#include "shell/accelerator.h"
#include "shell/gtk/shell_impl.h"

namespace velmorant::shell {

void GtkShellImpl::on_shortcut(const char*, void* data) {
  auto* s = static_cast<Shortcut*>(data);
  nlohmann::json payload = {{"accelerator", s->accelerator}};
  (void)s->shell->emit_to(s->window, "global_shortcut", payload.dump());
}

ShellStatus GtkShell::register_shortcut(const std::string& window, const std::string& accelerator) {
  return on_main([&]() -> ShellStatus {
    auto keystring = to_gtk_accelerator(accelerator);
    if (!keystring) return shell_error("invalid accelerator: " + accelerator);
    if (!impl_->keybinder_ready) {
      keybinder_init();
      // Cooked accelerators take Shift as consumed by the key's level and grab
      // without it, so "<Control><Shift>s" never fired; raw ones grab exactly
      // the modifiers written.
      keybinder_set_use_cooked_accelerators(FALSE);
      impl_->keybinder_ready = true;
    }
    for (auto& s : impl_->shortcuts)
      if (s->window == window && s->keystring == *keystring) return {};
    auto s = std::make_unique<Shortcut>(Shortcut{this, window, accelerator, *keystring});
    if (!keybinder_bind(keystring->c_str(), &GtkShellImpl::on_shortcut, s.get()))
      return shell_error("failed to register shortcut " + accelerator);
    impl_->shortcuts.push_back(std::move(s));
    return {};
  });
}

ShellStatus GtkShell::unregister_all_shortcuts() {
  return on_main([&]() -> ShellStatus {
    for (auto& s : impl_->shortcuts) keybinder_unbind_all(s->keystring.c_str());
    impl_->shortcuts.clear();
    return {};
  });
}

}  // namespace velmorant::shell
