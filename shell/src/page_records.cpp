/*
 * Writes a login result as one JSON object, appending through a JsonWriter to a string with 128
 * bytes reserved; a longer result simply makes it grow.
 */
#include "korvenna/shell/page_records.hpp"

#include "korvenna/protocol/json_writer.hpp"

namespace korvenna::shell {

std::string write_login_result(const LoginResultDto& record) {
  std::string out;
  out.reserve(128);
  protocol::JsonWriter w(out);
  w.begin_object();
  w.key("account_id");
  w.i64(record.account_id);
  w.key("tenant_id");
  w.i64(record.tenant_id);
  w.key("display_name");
  w.string(record.display_name);
  w.key("contour");
  w.string(record.contour);
  w.end_object();
  return out;
}

}  // namespace korvenna::shell
