/*
 * Chooses and applies content codings for answers. It names each coding for Content-Encoding,
 * reads a browser's Accept-Encoding header to learn whether gzip and Brotli are accepted, and
 * gzips a body in a single pass. ParseAcceptEncoding splits the header on commas and semicolons,
 * keeps only each coding's q value, and lets "*" decide for codings not listed. GzipFast returns
 * an empty string on failure, and callers then send the body uncompressed.
 */
#include "shell/content_coding.h"

#include <zlib.h>

#include <cstdlib>

#include "common/text.h"

namespace shell {

const char* CodingName(Coding c) {
  switch (c) {
    case Coding::kGzip:
      return "gzip";
    case Coding::kBrotli:
      return "br";
    case Coding::kIdentity:
      break;
  }
  // Identity has no header name, so it yields an empty string.
  return "";
}

AcceptedCodings ParseAcceptEncoding(std::string_view header) {
  int gzip = -1, brotli = -1, any = -1;  // -1: not listed, 0: refused, 1: accepted
  size_t pos = 0;
  // Uses `<=` so the last item is read. pos = end + 1 then passes the size and ends the loop; an
  // empty header gives one empty item, which is skipped.
  while (pos <= header.size()) {
    size_t end = header.find(',', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(pos, end - pos);
    pos = end + 1;
    std::string_view params;
    if (size_t semi = item.find(';'); semi != std::string_view::npos) {
      params = item.substr(semi + 1);
      item = item.substr(0, semi);
    }
    const std::string name = common::ToLower(common::TrimSpace(item));
    if (name.empty()) continue;
    int accepted = 1;
    for (size_t p = 0; p <= params.size();) {
      size_t q = params.find(';', p);
      if (q == std::string_view::npos) q = params.size();
      const std::string param = common::ToLower(common::TrimSpace(params.substr(p, q - p)));
      p = q + 1;
      // Any q above 0 accepts and q=0 refuses; an unreadable value parses as 0 and refuses. When a
      // coding has several q values, the last one wins.
      if (param.rfind("q=", 0) == 0) accepted = std::strtod(param.c_str() + 2, nullptr) > 0 ? 1 : 0;
    }
    if (name == "gzip" || name == "x-gzip") gzip = accepted;
    else if (name == "br") brotli = accepted;
    else if (name == "*") any = accepted;
  }
  // For "gzip;q=0, *", gzip is refused, while br is not listed and so follows "*" and is accepted.
  auto decide = [&](int listed) { return listed >= 0 ? listed == 1 : any == 1; };
  return AcceptedCodings{decide(gzip), decide(brotli)};
}

std::string GzipFast(std::string_view data) {
  // Inputs over 1 GiB are not compressed, which keeps the sizes within zlib's uInt.
  if (data.size() > (1u << 30)) return {};
  z_stream z{};
  // 15 window bits + 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound sizes the buffer so a single deflate call with Z_FINISH can hold the whole
  // output.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Any result other than stream end yields an empty string.
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace shell
