/*
 * Gives each URI a URID by its place in one growing vector: the first string becomes 1, the second
 * 2, and 0 is left to mean none.
 */
#pragma once

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace test::lv2
{
/** The URIDs, a host's only shared table, and the features that hand it to a plug-in. */
struct Uris
{
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = *static_cast<std::vector<std::string>*> (handle);
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& uris = *static_cast<std::vector<std::string>*> (handle);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    LV2_URID operator() (const char* uri) { return map (&uris, uri); }
    // The URID must come from map, because std::string cannot be built from the null that unmap
    // returns for others.
    std::string operator() (LV2_URID urid) const { return unmap (const_cast<std::vector<std::string>*> (&uris), urid); }

    std::vector<std::string> uris;
    // Both features point into this very object, so it must stay in place while a plug-in uses
    // them.
    LV2_URID_Map mapFeature { &uris, map };
    LV2_URID_Unmap unmapFeature { &uris, unmap };
};
} // namespace test::lv2
