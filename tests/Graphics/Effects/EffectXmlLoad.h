// Loading small effect documents in tests: the result, the effect and the messages of one load.
#pragma once

#include "Engine/Effect.h"
#include "Graphics/Effects/EffectXmlLoader.h"

#include <string>
#include <vector>

struct TEffectLoad
{
    bool bResult = false;
    Effect effect;
    std::vector<std::string> messages;

    const Technique& Tech(int i = 0) const { return effect.GetTechnique(i); }
    const Pass& FirstPass() const { return effect.GetTechnique(0).GetPass(0); }
};

inline void LoadEffectText(const std::string& strText, TEffectLoad& load)
{
    EffectXmlLoader loader;
    load.bResult = loader.LoadFromText(strText.data(), strText.size(), &load.effect);
    load.messages = loader.GetMessages();
}

// A document of one technique "T" with one pass holding the given elements.
inline std::string PassDocument(const std::string& strPassBody)
{
    return "<Effect><Name>Fx</Name><Technique><Name>T</Name><Pass>" + strPassBody + "</Pass></Technique></Effect>";
}
