#pragma once

#include <string>
#include <string_view>

namespace dotart {

// `bytes` made safe to show in a message on a terminal or in a log: valid
// UTF-8 stays as it is, except control characters (C0, DEL and C1), which
// become \xNN per byte, as does every byte that is not part of valid UTF-8
// (a name in another encoding, say). A backslash stays a backslash.
std::string escaped_for_display(std::string_view bytes);

} // namespace dotart
