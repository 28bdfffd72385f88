#include "Engine/EffectManager.h"

#include "Engine/Log.h"
#include "Engine/Storage.h"
#include "Engine/XmlGuard.h"

#include <pugixml.hpp>

EffectFileEntry::EffectFileEntry(const std::string& strFileName, Storage::IStorage* pStorage, CLuaHost* pLuaHost)
    : m_pStorage(pStorage), m_pLuaHost(pLuaHost), m_strFileName(strFileName)
{
    m_fileTime = m_pStorage->GetFileTime(m_strFileName);
    m_bFileTimeValid = m_fileTime != 0;
    ReadHeader();
}

bool EffectFileEntry::RefreshFileTime()
{
    const int64_t previous = m_fileTime;
    m_fileTime = m_pStorage->GetFileTime(m_strFileName);
    return m_fileTime != previous;
}

void EffectFileEntry::ReadHeader()
{
    m_pEffect.reset();
    m_strName.clear();
    m_condition.clear();
    // The bytes are kept rather than the open file: the scene loader removes the folder of its
    // loose files after a load, and that closes every file still open through it.
    if (!Storage::ReadWholeFile(m_pStorage, m_strFileName, m_strText))
    {
        m_strText.clear();
        g_log.Printf("Error: effect file \"%s\" does not open; it has no effect name.\n", m_strFileName.c_str());
        return;
    }
    if (!IsXmlNestingAcceptable(m_strText.data(), m_strText.size()))
    {
        g_log.Printf("Error: effect file \"%s\" nests deeper than %u levels; its header is not read.\n",
                     m_strFileName.c_str(), unsigned(XmlMaxNestingDepth));
        return;
    }
    // Meta effects are no well-formed XML past their first Lua block; their name and condition
    // stand before it, and the parser keeps what it built up to the error.
    pugi::xml_document document;
    document.load_buffer(m_strText.data(), m_strText.size());
    const pugi::xml_node root = document.document_element();
    m_strName = root.child("Name").text().get();
    if (m_strName.size() > MaxNameLength)
    {
        g_log.Printf("Error: effect file \"%s\" has a name of %u characters (at most %u); it has no effect name.\n",
                     m_strFileName.c_str(), unsigned(m_strName.size()), unsigned(MaxNameLength));
        m_strName.clear();
    }
    for (const pugi::xml_node texture : root.child("Condition").children("Texture"))
        m_condition.push_back(texture.text().get());
}

EffectPtr EffectFileEntry::GetEffect()
{
    if (m_pEffect)
        return m_pEffect;
    m_pEffect = std::make_shared<Effect>();
    m_pEffect->GetMetaText().SetHost(m_pLuaHost);
    m_pEffect->SetSource(m_strFileName);
    // A meta effect gets its techniques per material, when its blocks have run.
    if (!m_pEffect->LoadMetaEffect(m_strText.data(), unsigned(m_strText.size())))
        m_pEffect->LoadFromXmlText(m_strText);
    return m_pEffect;
}
