// Content codings of the page bridge's answers. Answers made on the fly are
// gzipped at zlib's fastest level, which costs a few milliseconds per
// megabyte; the page's own files are compressed once, at build time, with
// the strongest settings and served in the coding the browser accepts.
#pragma once

#include <string>
#include <string_view>

namespace shell {

enum class Coding { kIdentity, kGzip, kBrotli };

// The name in Content-Encoding; empty for identity.
const char* CodingName(Coding c);

// What an Accept-Encoding header allows (RFC 9110 12.5.3): a coding listed
// with q=0 is refused, "*" stands for every coding not listed.
struct AcceptedCodings {
  bool gzip = false;
  bool brotli = false;
};
AcceptedCodings ParseAcceptEncoding(std::string_view header);

// gzip (RFC 1952) at the fastest level; empty if zlib fails or the data is
// over a gigabyte.
std::string GzipFast(std::string_view data);

}  // namespace shell
