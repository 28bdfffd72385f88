// A token an object owns so that callbacks which may outlive it can tell whether it still lives.
//
// The owner holds a CLifetimeToken member; a callback keeps the TWatch that Watch() gives and
// tests IsAlive before it touches the owner. The token dies with the owner, so a watch never
// answers for another object built later at the same address. Copying or assigning the owner
// gives the copy a token of its own: watches never follow copies. Main thread only.
#pragma once

#include <memory>

class CLifetimeToken
{
public:
    typedef std::weak_ptr<const void> TWatch;

    CLifetimeToken() = default;
    CLifetimeToken(const CLifetimeToken&) {}
    CLifetimeToken& operator=(const CLifetimeToken&) { return *this; }

    // A watch that expires when this token is destroyed. The token is made on the first call, so
    // owners that are never watched allocate nothing.
    TWatch Watch() const
    {
        if (!m_pAlive)
            m_pAlive = std::make_shared<char>('\0');
        return m_pAlive;
    }
    // False for an expired watch and for one that never watched anything.
    static bool IsAlive(const TWatch& watch) { return !watch.expired(); }

private:
    mutable std::shared_ptr<const void> m_pAlive;
};
