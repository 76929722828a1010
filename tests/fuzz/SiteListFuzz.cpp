// libFuzzer target for the site list parser: any bytes, looked up as every slot key and a few
// other names, must parse without a crash, a hang or a read beyond the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/SiteList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int slot = engine::SiteList::kFirstSlot; slot <= engine::SiteList::kLastSlot; ++slot) {
        const std::string value =
            engine::FindProfileValue(bytes, "User", "Data_Path_" + std::to_string(slot));
        if (value.size() >= engine::kProfileBufferSize)
            __builtin_trap();
    }
    engine::FindProfileValue(bytes, "", "");
    engine::FindProfileValue(bytes, "user", "ini_path_1");
    return 0;
}
