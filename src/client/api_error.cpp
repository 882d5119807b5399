/*
 * Carries an API failure through the general error type and back: ToError attaches the whole
 * APIError as detail, and the helpers search an error for that detail to read its code or status.
 */
#include "base/format.h"
#include "client/client.h"

namespace tarnwick::client {

std::string APIError::Error() const {
  // Message shows only when Code is empty: status 404 with Code "not_found" gives "api error
  // (404): not_found".
  return Format("api error (%d): %s", {StatusCode, Code.empty() ? Message : Code});
}

::tarnwick::Error APIError::ToError() const {
  return ::tarnwick::Error::WithDetail(Error(), *this);
}

const APIError* FindAPIError(const ::tarnwick::Error& err) {
  return err.Find<APIError>();
}

std::string ErrorCode(const std::optional<::tarnwick::Error>& err) {
  if (!err) {
    return {};
  }
  const APIError* api = FindAPIError(*err);
  return api != nullptr ? api->Code : std::string();
}

bool IsUnauthorized(const std::optional<::tarnwick::Error>& err) {
  if (!err) {
    return false;
  }
  const APIError* api = FindAPIError(*err);
  return api != nullptr && api->StatusCode == 401;
}

}  // namespace tarnwick::client
