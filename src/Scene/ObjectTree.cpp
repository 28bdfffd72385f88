// The extra utilities' walk of a scene-graph tree (declared with the other extra utilities); it
// reads scene nodes, so it stands with the scene.
#include "Engine/ExtraUtils.h"

#include "Engine/Log.h"
#include "Engine/Object.h"

#include <unordered_set>
#include <vector>

int CollectObjectTree(Object* pRoot, std::vector<Object*>& objects)
{
    if (!pRoot)
        return 0;
    // The walk starts at the root's own place: entries the caller had in the list are not walked.
    const size_t first = objects.size();
    // The hierarchy does not refuse duplicate children or cycles; without this the walk would
    // never end on a cycle.
    std::unordered_set<Object*> seen{pRoot};
    objects.push_back(pRoot);
    for (size_t i = first; i < objects.size(); ++i)
    {
        Object* pNode = objects[i];
        for (int iChild = 0; iChild < pNode->GetChildCount(); ++iChild)
        {
            Object* pChild = pNode->GetChild(iChild);
            if (!pChild)
                continue;
            if (seen.insert(pChild).second)
                objects.push_back(pChild);
            else
                g_log.Printf("CollectObjectTree: %s under %s was reached before, skipped\n", pChild->GetName().c_str(),
                             pNode->GetName().c_str());
        }
    }
    return int(objects.size() - first);
}
