#include "k4z/result.h"

namespace k4z {

std::string_view verdict_label(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass: return "PASS";
    case Verdict::PassWithWarnings: return "PASS WITH WARNINGS";
    case Verdict::Inconclusive: return "INCONCLUSIVE";
    case Verdict::Fail: return "FAIL";
  }
  return {};  // Not reached for a valid Verdict.
}

std::string_view verdict_glyph(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass: return "\xE2\x9C\x93";              // U+2713 CHECK MARK
    case Verdict::PassWithWarnings: return "\xE2\x9A\xA0";  // U+26A0 WARNING SIGN
    case Verdict::Inconclusive: return "?";
    case Verdict::Fail: return "\xE2\x9C\x97";  // U+2717 BALLOT X
  }
  return {};  // Not reached for a valid Verdict.
}

int exit_status(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
    case Verdict::PassWithWarnings: return 0;
    case Verdict::Inconclusive: return 1;
    case Verdict::Fail: return 3;
  }
  return 3;  // Not reached for a valid Verdict.
}

}  // namespace k4z
