#include "Engine/Map.h"

#include "Engine/Log.h"

#include "Scene.pb.h"

void Map::Load(const ScenePack::TextureMap& map)
{
    m_strName = map.texture_size() > 0 ? map.texture(0) : std::string("Unloaded");
    m_wAddressModes = static_cast<WORD>(map.addressmodes());
    if (map.texcoordchannel() < 0)
    {
        g_log.Printf("Map %s: texture-coordinate set %d is negative, 0 is used\n", m_strName.c_str(),
                     map.texcoordchannel());
        m_uTexCoordIndex = 0;
        return;
    }
    m_uTexCoordIndex = static_cast<unsigned>(map.texcoordchannel());
}
