// A Lua host set up as the effect manager sets up its own: the storage and module patterns of
// "require", the variable table and the three functions.
#pragma once

#include "Engine/LuaMetaText.h"
#include "Engine/Storage.h"

inline void SetUpLuaHostAsTheEffectManagerDoes(CLuaHost& host, Storage::IStorage* pStorage)
{
    SetLuaStorage(pStorage);
    AddLuaModulePattern("?.lua");
    AddLuaModulePattern("?");
    host.SetVariableTableName("Variable");
    host.Register(PrintToLog, "PrintToLog");
    host.Register(LoadLuaLibraries, "require");
    host.Register(LuaPrint, "print");
}
