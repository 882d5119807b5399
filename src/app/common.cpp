#include "app/common.h"

namespace tarnwick::app {

Result<client::Client> newAPI(const GlobalOptions& opts) {
  return client::Client::New(opts.APIURL, opts.Insecure);
}

void printJSON(Writer& out, std::string_view b) {
  out.Write(b);
  out.Write("\n");
}

}  // namespace tarnwick::app
