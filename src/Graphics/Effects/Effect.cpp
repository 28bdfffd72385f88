#include "Engine/Effect.h"

#include "Engine/Log.h"

#include <algorithm>

Effect::Effect() = default;
Effect::Effect(const Effect& other) = default;
Effect& Effect::operator=(const Effect& other) = default;
Effect::~Effect() = default;

void Effect::AddConditionTexture(const char* szTextureName, const char* szType)
{
    m_condition.push_back({szTextureName ? szTextureName : "", szType ? szType : ""});
}

void Effect::GetConditionTextures(std::vector<std::string>& names) const
{
    for (const ConditionTexture& entry : m_condition)
        names.push_back(entry.strTextureName);
}

bool Effect::MatchesCondition(const std::vector<std::string>& mapNames) const
{
    if (mapNames.size() != m_condition.size())
        return false;
    for (const ConditionTexture& entry : m_condition)
    {
        if (std::find(mapNames.begin(), mapNames.end(), entry.strTextureName) == mapNames.end())
            return false;
    }
    return true;
}

void Effect::AddTechnique(const Technique& technique)
{
    m_techniques.push_back(technique);
    m_techniques.back().SetEffectName(m_strName.c_str());
}
