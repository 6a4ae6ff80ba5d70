// The web context and the program's two schemes: the app scheme serves the
// embedded pages, the asset scheme the local files the pages may show.
#include "shell/assets/assets.h"
#include "shell/file_util.h"
#include "shell/gtk/shell_impl.h"

namespace velmorant::shell {

namespace {

// Only the program's own pages may read the answers: a framed page of another
// origin can still show an asset (an image) but never read its bytes.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime) {
  // Taken before the move below, which leaves bytes without its content.
  gsize size = bytes.size();
  auto* owned = new std::string(std::move(bytes));
  // The view may read the bytes after this function has returned, so they live in a string on the
  // heap, which the free function deletes once the last reference to the GBytes is gone.
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  soup_message_headers_append(headers, "Vary", "Origin");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request, the response and the stream hold references of their own for as long as they need
  // them; these calls give up only the ones taken here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// Ends the request as a failed load, not as an answer with a status. The code is "not found" for
// every cause, a refused path included; only the text tells them apart.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// Sets up storage first, because the data manager can be given to a context only when it is
// created, then registers the schemes.
void GtkShellImpl::make_context() {
  auto data = self->app_data_dir();
  auto cache = self->app_cache_dir();
  std::string data_dir = data ? (*data / "webview").string() : std::string();
  std::string cache_dir = cache ? (*cache / "webview").string() : std::string();
  // Without an application-data directory the context is ephemeral: cookies and page storage stay
  // in memory and are lost at exit.
  WebKitWebsiteDataManager* manager =
      data ? webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                             cache_dir.c_str(), nullptr)
           : webkit_website_data_manager_new_ephemeral();
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The context keeps this as a bare pointer with no destroy function, so the object must outlive
  // any request on either scheme.
  webkit_web_context_register_uri_scheme(context, kAppScheme, &GtkShellImpl::on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, &GtkShellImpl::on_asset_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAppScheme, kAssetScheme}) {
    // Secure keeps the view from treating these addresses as insecure content; CORS-enabled lets
    // pages send cross-origin requests to them, which the headers of finish_with_bytes then
    // answer.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

void GtkShellImpl::on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = assets::request_path(webkit_uri_scheme_request_get_path(request));
  auto resolved = assets::resolve(path);
  // resolve falls back to the page for unknown paths, so this is reached only when the page itself
  // is not embedded.
  if (!resolved.asset) return finish_with_error(request, "no page embedded");
  auto bytes = assets::decode(*resolved.asset);
  if (!bytes) return finish_with_error(request, "damaged embedded asset " + std::string(resolved.asset->path));
  finish_with_bytes(request, std::move(*bytes), resolved.mime);
}

void GtkShellImpl::on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShellImpl*>(data);
  std::string path = assets::request_path(webkit_uri_scheme_request_get_path(request));
  // The path comes from the page, so the policy decides on each request, and a folder picked a
  // moment ago counts at once. An escaped %00 has become a real NUL by now and is refused here.
  auto checked = impl->self->plugins().fs_policy().check(path);
  if (!checked) return finish_with_error(request, checked.error());
  // Reads the normalised path that was checked, not the text of the request, in which a symbolic
  // link or ".." could name another place.
  auto bytes = read_file(*checked);
  if (!bytes) return finish_with_error(request, bytes.error());
  // The type follows the resolved file: a link named photo that points to cat.png is served as
  // image/png.
  finish_with_bytes(request, std::move(*bytes), assets::mime_type(checked->string()));
}

}  // namespace velmorant::shell
