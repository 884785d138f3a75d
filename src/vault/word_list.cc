#include "vault/word_list.h"

namespace keldra {
namespace {

// Regenerate with word_list.sh; attribution in word_list.NOTICE.
constexpr char kWordList[] =
#include "vault/word_list.inc"
    ;

}  // namespace

std::string_view word_list() noexcept { return {kWordList, sizeof(kWordList) - 1}; }

}  // namespace keldra
