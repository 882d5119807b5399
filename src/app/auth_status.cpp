#include <string>

#include "app/commands.h"
#include "app/hints.h"
#include "auth/credentials.h"
#include "auth/failures.h"
#include "auth/lab_context.h"
#include "base/time.h"
#include "client/url.h"

namespace tarnwick::app {
namespace {

// ", valid until 2026-01-31T10:00:00Z (in 2 hours)", or how long ago it
// expired and whether the next command renews it.
std::string Expiry(const auth::Credentials& c) {
  const bool renewable = !IsBlank(c.RefreshToken);
  if (c.ExpiresAt.IsZero()) {
    return renewable ? "; it has no expiry, so the next command that needs it renews it"
                     : "; it has no expiry and nothing to renew it with: run \"tarnwick login\"";
  }
  std::int64_t left = c.ExpiresAt.unix_seconds() - Time::Now().unix_seconds();
  std::string at = FormatRFC3339(c.ExpiresAt.UTC());
  if (left > auth::kRefreshLeewaySeconds) {
    return ", valid until " + at + " (in " + SpanInWords(left) + ")";
  }
  std::string when = left > 0 ? "; it expires now (" + at + ")"
                              : "; it expired " + SpanInWords(-left) + " ago (" + at + ")";
  return when + (renewable ? " and the next command that needs it renews it"
                           : " and cannot be renewed: run \"tarnwick login\"");
}

// Whether a sign-in is stored, for which service and until when: read from
// the stored files, without a request.
std::string SignInLine(std::string_view apiURL, bool* stored) {
  *stored = false;
  auto creds = auth::LoadCredentials();
  if (!creds) {
    if (creds.error().IsNotExist()) {
      return "note: no sign-in is stored on this machine: run \"tarnwick login\"";
    }
    const auto* damaged = creds.error().Find<auth::DamagedFile>();
    return "note: the stored sign-in " + (damaged != nullptr ? damaged->path + " " : "") +
           "cannot be used: run \"tarnwick login\" to write it again";
  }
  *stored = true;
  auto issuer = auth::StoredIssuer();
  if (issuer && !issuer->empty() && !auth::SameService(*issuer, apiURL)) {
    return "note: the stored sign-in is for " + *issuer + ", not for the service in force, " +
           client::RedactURL(TrimSpace(apiURL)) + ": \"tarnwick login\" signs in there";
  }
  std::string where = issuer && !issuer->empty() ? " for " + *issuer : "";
  return "note: a sign-in is stored" + where + Expiry(*creds);
}

// Which token `check` and `submit` use on this machine, and how to remove it
// when no sign-in is stored beside it.
std::string LabTokenLine(bool signed_in) {
  auth::InjectedToken token = auth::ResolveInjectedLabToken();
  if (token.token.empty()) {
    return "note: no lab token on this machine: \"tarnwick start LAB\" starts a lab session here";
  }
  const bool env = token.source == "env";
  std::string where = env ? "in LAB_SESSION_TOKEN" : "at " + token.path;
  if (signed_in) {
    return "note: \"tarnwick check\" and \"tarnwick submit\" use the lab token " + where +
           " on this machine; \"tarnwick start\" and \"tarnwick whoami\" use the sign-in";
  }
  std::string removal =
      env ? "unset LAB_SESSION_TOKEN" : "delete " + token.path + " and the meta.json beside it";
  return "note: signed out, but the lab token " + where + " still lets \"tarnwick check\" and " +
         "\"tarnwick submit\" run here; to remove it, " + removal;
}

}  // namespace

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
  // The lines above stay as they are; a person at a terminal also reads
  // them in plain words.
  bool signed_in = false;
  auth::NoticeOnTerminal(SignInLine(opts.APIURL, &signed_in));
  auth::NoticeOnTerminal(LabTokenLine(signed_in));
  if (!client::IsUsableAddress(opts.APIURL)) {
    auth::NoticeOnTerminal(
        "note: the api_url above is not an http:// or https:// URL with a host: no command can "
        "reach the service with it");
  }
  return {};
}

}  // namespace tarnwick::app
