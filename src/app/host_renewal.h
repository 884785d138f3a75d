#pragma once

// Start-up renewal of the browser host registration after the program moved.

#include <filesystem>

namespace keldra {

// When the host is registered and its manifest in `data_dir` names another
// program path than `exe` (compared byte for byte), registers `exe` again for
// the extension of the manifest's first allowed origin. Every failure, and
// every manifest that does not read as expected, leaves things as they are.
void renew_host_registration(const std::filesystem::path& exe, const std::filesystem::path& data_dir);

}  // namespace keldra
