// The page bridge: command calls from a window's page and events to it.
//
// Only the top frame of the program's own page reaches the back end. The
// message handler lives in a script world of its own, where the one script
// that runs is the relay injected into the top frame of pages on the app
// scheme; frames inside the page (the assistant's, for one) run in their own
// main world and never see it. The page's shim talks to the relay through
// events on its own document, which other origins cannot reach. The native
// side checks the page address as well before it runs or answers anything.
#include <cstdio>

#include "shell/gtk/shell_impl.h"
#include "shell/page_shim.h"

namespace velmorant::shell {

namespace {

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  const char* own_pages[] = {"velmorant://localhost/*", nullptr};
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, own_pages, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::string page_address(WebWindow& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  return uri ? uri : "";
}

}  // namespace

void GtkShellImpl::add_page_scripts(WebKitUserContentManager* content, const std::string& label,
                                    const std::string& init_script) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, kBridgeWorld);
  add_script(content, bridge_relay(), kBridgeWorld);
  add_script(content, page_shim(label), nullptr);
  if (!init_script.empty()) add_script(content, init_script, nullptr);
}

gboolean GtkShellImpl::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  std::string sender = page_address(*w);
  if (!is_own_page(sender)) {
    std::fprintf(stderr, "velmorant: refused a command from a page that is not the program's own: %s\n",
                 sender.c_str());
    std::fflush(stderr);
    JSCValue* refusal = jsc_value_new_string(jsc_value_get_context(value), "{\"err\":\"command refused\"}");
    webkit_script_message_reply_return_value(reply, refusal);
    g_object_unref(refusal);
    return TRUE;
  }
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  GtkShell* shell = w->shell;
  // Called once, from any thread; the reply goes back on the main thread.
  Answer answer = [shell, js, reply](bool ok, std::string json_text) {
    std::string text = std::string(ok ? "{\"ok\":" : "{\"err\":") + json_text + "}";
    shell->run_on_main([js, reply, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  char* raw = jsc_value_to_string(value);
  auto call = parse_page_call(raw ? raw : "");
  g_free(raw);
  if (!call) {
    answer(false, nlohmann::json(call.error()).dump());
    return TRUE;
  }
  w->shell->impl_->route(w->label, std::move(call->cmd), std::move(call->args), std::move(answer));
  return TRUE;
}

void GtkShellImpl::route(const std::string& window, std::string cmd, nlohmann::json args, Answer answer) {
  if (Plugins::handles(cmd)) {
    self->plugins().call(window, cmd, args, std::move(answer));
    return;
  }
  if (!self->commands_) {
    answer(false, nlohmann::json("command " + cmd + " not found").dump());
    return;
  }
  CommandCall call;
  call.name = std::move(cmd);
  call.args = std::move(args);
  call.window = window;
  call.answer = std::move(answer);
  self->commands_(std::move(call));
}

// Runs in the main world of the top frame only; a window showing anything but
// the program's own page gets no events.
void GtkShellImpl::deliver(WebWindow& w, const std::string& event, const std::string& target,
                           const std::string& payload, std::function<void(bool handled)> done) {
  if (!is_own_page(page_address(w))) {
    if (done) done(false);
    return;
  }
  std::string script = deliver_script(event, target, payload);
  auto* cb = done ? new std::function<void(bool)>(std::move(done)) : nullptr;
  webkit_web_view_evaluate_javascript(
      w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool handled = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
        if (v) g_object_unref(v);
        if (error) g_error_free(error);
        if (auto* f = static_cast<std::function<void(bool)>*>(p)) {
          (*f)(handled);
          delete f;
        }
      },
      cb);
}

}  // namespace velmorant::shell
