// libFuzzer target for the site list parser: any bytes, looked up as every slot key and a few
// other names, must parse without a crash, a hang or a read beyond the input; and every value
// found must be resolved as a database name (decoded, sorted into its form, or refused with a
// reason) the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/DatabaseName.h"
#include "engine/SiteList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int slot = engine::SiteList::kFirstSlot; slot <= engine::SiteList::kLastSlot; ++slot) {
        const std::string value =
            engine::FindProfileValue(bytes, "User", "Data_Path_" + std::to_string(slot));
        if (value.size() >= engine::kProfileBufferSize)
            __builtin_trap();
        if (!value.empty()) {
            // A prefix that does not exist: local paths are refused at the drive, without a
            // file system walk.
            try {
                const engine::DatabaseName name =
                    engine::ResolveDatabaseName(value, "/nonexistent-fuzz-prefix");
                if (name.target.empty())
                    __builtin_trap();
            } catch (const engine::DatabaseNameError& error) {
                if (std::string_view(error.what()).empty())
                    __builtin_trap();
            }
        }
    }
    engine::FindProfileValue(bytes, "", "");
    engine::FindProfileValue(bytes, "user", "ini_path_1");
    return 0;
}
