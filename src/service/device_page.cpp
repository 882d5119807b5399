// The verification page: a person enters (or finds filled in) the user code
// shown by `tarnwick login` and approves or denies the sign-in.
#include "service/html.h"
#include "service/routes.h"

namespace tarnwick::service {
namespace {

using httplib::Request;
using httplib::Response;

// Put into the page itself, because the content policy set in SendPage allows inline styles and no
// style sheet from a URL.
constexpr std::string_view kStyle =
    "body{font-family:sans-serif;max-width:32em;margin:3em auto;padding:0 1em}"
    "input[name=user_code]{font-size:1.5em;letter-spacing:.1em;width:10em}"
    "button{font-size:1em;margin:1em .5em 0 0;padding:.4em 1.2em}";

// The page is only ever shown by this service to the person at this
// machine: it may not be framed, loads nothing from elsewhere, posts only to
// itself and is never cached. The URL carries the user code, so no referrer.
void SendPage(Response& res, int status, std::string_view title, const std::string& body) {
  // The title is escaped here, but `body` goes in as it is, since it holds markup. Callers must
  // pass any text from a request or an error through HtmlEscape before they build it.
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  html += "<title>" + HtmlEscape(title) + "</title><style>" + std::string(kStyle) +
          "</style></head>\n<body><h1>" + HtmlEscape(title) + "</h1>\n" + body + "</body></html>\n";
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                 "frame-ancestors 'none'");
  res.set_header("Referrer-Policy", "no-referrer");
  // Keeps the browser to the content type given below instead of guessing one from the bytes.
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(html, "text/html; charset=utf-8");
}

void ShowForm(ServiceState& state, const Request& req, Response& res) {
  // Every showing of the form gets a token of its own, which Decide uses up. Another site can make
  // a browser post to this address, but it has no such token to send.
  auto form_token = state.NewFormToken();
  if (!form_token) {
    return SendPage(res, 500, "Something went wrong",
                    "<p>" + HtmlEscape(form_token.error().message) + "</p>\n");
  }
  // The code may come in the URL to fill in the field; without it the field starts empty. It is
  // only shown here, and nothing is decided until the form is posted.
  std::string code = req.get_param_value("user_code");
  std::string body =
      "<p>Enter the code that <code>tarnwick login</code> shows in your terminal, then approve "
      "the sign-in if you started it.</p>\n"
      "<form method=\"post\" action=\"/device\">\n"
      "<input type=\"hidden\" name=\"form_token\" value=\"" +
      HtmlEscape(*form_token) +
      "\">\n"
      "<label>Code <input name=\"user_code\" autocomplete=\"off\" autofocus required value=\"" +
      HtmlEscape(code) +
      "\"></label><br>\n"
      "<button type=\"submit\" name=\"action\" value=\"approve\">Approve</button>"
      "<button type=\"submit\" name=\"action\" value=\"deny\">Deny</button>\n"
      "</form>\n";
  SendPage(res, 200, "Sign in to tarnwick", body);
}

void Decide(ServiceState& state, const Request& req, Response& res) {
  const std::string again = "<p><a href=\"/device\">Enter a code</a></p>\n";
  // The token is used up before the action and the code are looked at. A mistyped code therefore
  // cannot be corrected by posting the same form again, which is why the failure pages link to a
  // new one.
  if (!state.UseFormToken(req.get_param_value("form_token"))) {
    return SendPage(
        res, 403, "Form expired",
        "<p>This form has expired or was already used. Open the page again.</p>\n" + again);
  }
  std::string action = req.get_param_value("action");
  // Left without a value on purpose of the branches below: an action other than the two returns
  // before it is read, so a post without a button's value never counts as a denial.
  Decision decision;
  if (action == "approve") {
    decision = Decision::kApprove;
  } else if (action == "deny") {
    decision = Decision::kDeny;
  } else {
    return SendPage(res, 400, "Approve or deny", "<p>Choose Approve or Deny.</p>\n" + again);
  }
  auto done = state.DecideUserCode(req.get_param_value("user_code"), decision);
  if (!done) {
    // The state picks the status and the message; the full stop is added here, so its messages
    // should come without one.
    return SendPage(res, done.error().status, "Sign-in not changed",
                    "<p>" + HtmlEscape(done.error().message) + ".</p>\n" + again);
  }
  if (decision == Decision::kApprove) {
    return SendPage(res, 200, "Sign-in approved",
                    "<p>You can close this page and go back to the terminal.</p>\n");
  }
  SendPage(res, 200, "Sign-in denied", "<p>The sign-in was refused. Nothing was shared.</p>\n");
}

}  // namespace

// One path serves both steps: GET shows the form and POST decides. Both closures refer to `state`,
// which must outlive the server's routes.
void AddDevicePage(httplib::Server& server, ServiceState& state) {
  server.Get("/device", [&state](const Request& req, Response& res) { ShowForm(state, req, res); });
  server.Post("/device", [&state](const Request& req, Response& res) { Decide(state, req, res); });
}

}  // namespace tarnwick::service
