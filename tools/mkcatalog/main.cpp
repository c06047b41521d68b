// mkcatalog: writes a sample film catalogue in the old layout, through the engine's write API.
//
//   mkcatalog OUT.mdb --films N [--seed S] [--variant V]
//
// The same arguments give the same rows (the file's bytes differ in the creation times of its
// tables). Variants: default, lowercase-name, no-serid, patched, no-filmy, short, extra-index.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "jet/error.h"
#include "tools/mkcatalog/catalogue.h"

namespace {

constexpr uint64_t kMaxFilms = 10'000'000;

int usage(const char* problem) {
  std::fprintf(stderr, "mkcatalog: %s\n", problem);
  std::fprintf(stderr, "usage: mkcatalog OUT.mdb --films N [--seed S] [--variant V]\n");
  std::string names;
  for (const std::string& n : mkcatalog::variantNames()) names += (names.empty() ? "" : ", ") + n;
  std::fprintf(stderr, "variants: %s\n", names.c_str());
  return 2;
}

// A whole decimal number up to `max`; false for anything else.
bool parseNumber(const char* text, uint64_t max, uint64_t& out) {
  if (*text == '\0') return false;
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + uint64_t(*p - '0');
    if (value > max) return false;
  }
  out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  mkcatalog::CatalogueOptions options;
  bool haveFilms = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    uint64_t n = 0;
    if (arg == "--films") {
      if (!hasValue || !parseNumber(argv[++i], kMaxFilms, n)) {
        return usage("--films needs a number of films (0 to 10000000)");
      }
      options.films = uint32_t(n);
      haveFilms = true;
    } else if (arg == "--seed") {
      if (!hasValue || !parseNumber(argv[++i], UINT64_MAX / 10, n)) {
        return usage("--seed needs a whole number");
      }
      options.seed = n;
    } else if (arg == "--variant") {
      if (!hasValue || !mkcatalog::parseVariant(argv[++i], options.variant)) {
        return usage("--variant needs one of the variant names");
      }
    } else if (arg.rfind("--", 0) == 0) {
      return usage(("unknown option " + arg).c_str());
    } else if (out.empty()) {
      out = arg;
    } else {
      return usage("more than one output file given");
    }
  }
  if (out.empty()) return usage("no output file given");
  if (!haveFilms) return usage("--films is required");
  try {
    mkcatalog::CatalogueStats stats = mkcatalog::writeCatalogue(out, options);
    std::printf("%s: %u films inserted, %u deleted\n", out.c_str(), stats.inserted, stats.deleted);
  } catch (const jet::Error& e) {
    std::fprintf(stderr, "mkcatalog: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkcatalog: %s: %s\n", out.c_str(), e.what());
    return 1;
  }
  return 0;
}
