// Splitting the credentials off a PostgreSQL connection URI. Header-only and free of libpq, so
// that tools and tests built without the PostgreSQL backend can use it too.
//
// The job's NET8 value names the server without credentials (postgresql://host:port/db); the
// user name and password come from LOGIN and PASS. A URI written for other tools may carry them
// as postgresql://user:password@host:port/db; PgSplitUri takes such a URI apart.
#pragma once

#include <string>
#include <string_view>

#include "run/ground/DatabaseAddress.h"

namespace pvc {

// Decodes %XX escapes as URIs use them; a '%' not followed by two hex digits stays as it is.
inline std::string PgUriDecode(const std::string& s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits `uri` (postgresql://[user[:password]@]rest, or postgres://...) into the user name,
// the password (both %-decoded, empty when absent) and the URI without them (`net`).
// Returns false, leaving the outputs untouched, when `uri` has neither scheme.
inline bool PgSplitUri(const std::string& uri, std::string& user, std::string& password,
                       std::string& net) {
  std::string scheme;
  for (std::string_view s : {kNet8Postgres, kNet8PostgresShort}) {
    if (uri.compare(0, s.size(), s) == 0) {
      scheme = s;
      break;
    }
  }
  if (scheme.empty()) return false;
  const std::string rest = uri.substr(scheme.size());
  // The authority ends at the first '/' or '?'; its user info at its last '@'.
  const size_t end = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, end);
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) {
    user.clear();
    password.clear();
    net = uri;
    return true;
  }
  const std::string info = authority.substr(0, at);
  const size_t colon = info.find(':');
  user = PgUriDecode(info.substr(0, colon));
  password = colon == std::string::npos ? std::string() : PgUriDecode(info.substr(colon + 1));
  net = scheme + rest.substr(at + 1);
  return true;
}

}  // namespace pvc
