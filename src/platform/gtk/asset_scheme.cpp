// The asset protocol: every page, script, style sheet and image of the
// interface is answered from the embedded table through a custom URI
// scheme. The scheme is registered secure (so pages are a secure context)
// and CORS-enabled (so module scripts with the crossorigin attribute load).
// Thread-safety: main thread (WebKit calls the handler there).
#include <libsoup/soup.h>

#include "platform/gtk/gtk_shell_internal.h"

namespace tavrenlok::platform::gtk {

namespace {

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  Result<AssetAnswer> answer =
      impl->assets ? impl->assets(path ? path : "") : Result<AssetAnswer>(fail("no assets"));
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().text().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, answer->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer->mime_type.c_str());
  for (const auto& [name, value] : answer->headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(GtkShell::Impl& impl, const std::string& scheme) {
  webkit_web_context_register_uri_scheme(impl.web_context, scheme.c_str(), on_asset_request, &impl,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tavrenlok::platform::gtk
