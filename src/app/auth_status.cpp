#include "app/commands.h"
#include "auth/credentials.h"
#include "base/time.h"
#include "client/url.h"

namespace tarnwick::app {

CommandResult RunAuthStatus(const GlobalOptions& opts, Writer& out) {
  // Only looks: no request is sent and no file is written, even when the
  // stored token has expired.
  auth::Status st = auth::BuildStatus(opts.APIURL);
  out.Write(Format("source: %s\n", {st.Source}));
  // A password in the address is not shown; the rest stays as given.
  out.Write(Format("api_url: %s\n", {client::RedactURL(st.APIURL)}));
  if (st.ExpiresAt) {
    out.Write(Format("expires_at: %s\n", {FormatRFC3339(*st.ExpiresAt)}));
  }
  out.Write(Format("has_refresh: %t\n", {st.HasRefresh}));
  out.Write(Format("injected_used: %t\n", {st.InjectedUsed}));
  // The lines above stay as they are; a person at a terminal also learns
  // when the stored sign-in will not be used against this address.
  if (st.Source == "stored_credentials") {
    if (auto issuer = auth::CheckIssuer(st.APIURL); !issuer) {
      auth::NoticeOnTerminal("note: " + issuer.error().message());
    }
  }
  return {};
}

}  // namespace tarnwick::app
