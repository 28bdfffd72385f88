// Tuning control: a store of named float parameters ("Fog.Start", "Camera.Speed") that the shell,
// the product and the scene read by dotted name, each with its step, range, type and optional
// named candidate values, organised as a tree of branches (one per word of the names) and leaves.
//
// A control is filled from control files (compiled-in "CONTROLFILE" resources or loose files, one
// item a line), read through pointers to its values, notifies bound handlers when the on-screen
// panel edits a value, draws that panel with a CachedText and writes itself back to a control
// file with five backups. Nodes never move once created: value pointers, the values' description
// pointers and the panel's selected node stay valid while the control lives (a value pointer only
// until the parameter's value list is rebuilt by a load or by inserting or removing values).
// Main thread only; no locks.
#pragma once

#include <d3dx9math.h>

#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CachedText;

// Colours and layout of the tuning panel (see TuningControl::Draw).
struct TuningViewSettings
{
    D3DXCOLOR ActiveAdd, Branches, Leaves, Values, Details, BackgroundColor, Filter, Path;
    bool EnableBackground = false;
    D3DXVECTOR2 BackgroundDispl;  // pixels the background rectangles reach beyond the texts
    int TabShift = 0;             // pixels of indentation per level
    float FontScale = 1.0f;
    D3DXVECTOR2 Pos;              // where the selected line is drawn, pixels
    int ShowedParametersDispl = 0;  // lines drawn above and below the selected line
};

class TuningControl
{
public:
    enum EValueType
    {
        TypeFloat = 0,
        TypeInt = 1,
        TypeBool = 2,
    };
    // Names deeper than this are refused with a log line: the tree walks recurse per level.
    static const size_t MaxNameDepth = 256;

    // Told of every value the panel changed in the control it is set on.
    class CChangeHandler
    {
    public:
        virtual void OnTuningValueChanged(const std::string& strName, const float& value) = 0;

    protected:
        ~CChangeHandler() = default;
    };

    struct CDescription
    {
        int m_stepExponent = 0;  // the step is 10 to this power
        int m_precision = -5;    // a value within 0.5 x 10^precision of a candidate matches it
        float m_max = 0.0f;
        bool m_bHasMax = false;
        float m_min = 0.0f;
        bool m_bHasMin = false;
        std::vector<std::pair<std::string, float>> m_candidates;
        int m_type = TypeFloat;
        bool m_bVector = false;
        bool m_bHidden = false;

        void Reset();
        // Integers step by whole numbers at least; booleans by 1 with no precision.
        void Normalize();
        float GetStep() const;
    };

    // One value of a parameter. It points at its parameter's description, which outlives it.
    class CValue
    {
    public:
        CValue(float value, const CDescription* pDescription, bool bCandidatesAllowed);

        // Clamps to the range and, for booleans, to 0 or 1.
        void Set(float value);
        void Reclamp() { Set(m_value); }
        // The first candidate within the precision of the value; -1 when none.
        int FindCandidate() const;
        // The panel's text: the edit text, the candidate's name, or the number by type.
        std::string ToString() const;
        // Applies the edit text as a number; true when the number took the whole text. The edit
        // text is emptied and candidate mode left in every case but an empty text.
        bool ParseEditText();
        void SetCandidateByIndex(int index);

        float GetSavedValue() const { return m_savedValue; }
        float GetValue() const { return m_value; }
        bool GetBool() const { return m_value != 0.0f; }
        float* GetValuePtr() { return &m_value; }
        bool IsRead() const { return m_bRead; }
        void MarkRead() { m_bRead = true; }
        bool IsCandidateMode() const { return m_bCandidateMode; }
        void SetCandidateMode(bool bOn) { m_bCandidateMode = bOn; }
        bool AreCandidatesAllowed() const { return m_bCandidatesAllowed; }
        const std::string& GetEditText() const { return m_strEditText; }
        void AppendEditText(char c) { m_strEditText += c; }
        std::string GetValueText() const;
        const CDescription* GetDescription() const { return m_pDescription; }

    private:
        float m_savedValue;
        float m_value;
        bool m_bRead = false;
        const CDescription* m_pDescription;
        bool m_bCandidateMode = false;
        bool m_bCandidatesAllowed;
        std::string m_strEditText;
    };

    class CNode;
    class CBranch;
    class CLeaf;

    struct CLineRef
    {
        CNode* m_pNode = nullptr;
        int m_valueIndex = 0;  // -1: a branch or a vector's heading line
        std::string m_strPath;
    };

    // What the panel's node drawing needs; filled by TuningControl::Draw.
    struct CDrawContext
    {
        CachedText& text;
        const TuningViewSettings& settings;
        int selectedLine;
        bool bDetails;
        float lineHeight;  // pixels, FontScale applied
    };

    // Nodes live in their parent's lists and are never copied, moved or deleted on their own.
    class CNode
    {
    public:
        CNode() = default;
        CNode(const CNode&) = delete;
        CNode& operator=(const CNode&) = delete;

        virtual int IsLeaf() const = 0;
        virtual void SetExpanded(bool bExpanded) { m_bExpanded = bExpanded; }
        virtual bool IsExpanded() const { return m_bExpanded; }
        // Lines the node takes in the panel.
        virtual int CountLines() const = 0;
        // The node, value index and path of a line counted from this node's own line 0.
        virtual CLineRef GetLine(int line, const std::string& strPath) = 0;
        // Draws this node's lines, the first being panel line `line`.
        virtual void Draw(const CDrawContext& context, int line, int level, const std::string& strName) = 0;
        // Written forms of a control file; false when a write failed.
        virtual bool SaveValues(FILE* pFile, const std::string& strPath) const = 0;
        virtual bool SaveVectorMarks(FILE* pFile, const std::string& strPath) const = 0;
        virtual bool IsHidden() const = 0;
        virtual bool IsShown() const = 0;
        virtual void Hide() = 0;
        virtual void SetShown(bool bShown) = 0;

        bool IsSelected() const { return m_bSelected; }
        void SetSelected(bool bSelected) { m_bSelected = bSelected; }

    protected:
        ~CNode() = default;
        bool m_bExpanded = false;
        bool m_bSelected = false;
    };

    class CLeaf final : public CNode
    {
    public:
        CLeaf() = default;

        int IsLeaf() const override { return 1; }
        int CountLines() const override;
        CLineRef GetLine(int line, const std::string& strPath) override;
        void Draw(const CDrawContext& context, int line, int level, const std::string& strName) override;
        bool SaveValues(FILE* pFile, const std::string& strPath) const override;
        bool SaveVectorMarks(FILE* pFile, const std::string& strPath) const override;
        bool IsHidden() const override { return m_description.m_bHidden; }
        bool IsShown() const override { return !m_description.m_bHidden && m_bShown; }
        void Hide() override { m_description.m_bHidden = true; }
        void SetShown(bool bShown) override { m_bShown = bShown; }

        // Takes a new description and one value per number (the old values' states are lost).
        void Set(const CDescription& description, const std::vector<float>& values);
        void SetDescription(const CDescription& description);
        void Unhide() { m_description.m_bHidden = false; }
        // The first value, marked read; valid until the value list is rebuilt.
        float* GetValuePtr();
        // Every value, each marked read.
        std::vector<float> GetValues();
        void ChangeStepExponent(int delta);
        void StepValue(int index, int direction);
        // A new value 0 after position index (-1: at the front).
        void InsertValue(int index);
        // Removes the value at index when at least two are held.
        void RemoveValue(int index);
        bool IsModified() const;

        int GetSelectedValueIndex() const { return m_selectedValue; }
        void SetSelectedValueIndex(int index) { m_selectedValue = index; }
        bool IsVector() const { return m_description.m_bVector; }
        const CDescription& GetDescription() const { return m_description; }
        std::vector<CValue>& GetValueList() { return m_values; }
        const std::vector<CValue>& GetValueList() const { return m_values; }
        CValue* GetValue(int index);

    private:
        void DrawDetails(const CDrawContext& context, float& x, float y, bool bActive) const;

        bool m_bShown = true;
        CDescription m_description;
        std::vector<CValue> m_values{CValue(0.0f, &m_description, true)};
        int m_selectedValue = 0;
    };

    class CBranch final : public CNode
    {
    public:
        CBranch() = default;

        int IsLeaf() const override { return 0; }
        void SetExpanded(bool bExpanded) override;
        bool IsExpanded() const override;
        int CountLines() const override;
        CLineRef GetLine(int line, const std::string& strPath) override;
        void Draw(const CDrawContext& context, int line, int level, const std::string& strName) override;
        bool SaveValues(FILE* pFile, const std::string& strPath) const override;
        bool SaveVectorMarks(FILE* pFile, const std::string& strPath) const override;
        bool IsHidden() const override;
        bool IsShown() const override;
        void Hide() override;
        void SetShown(bool bShown) override;

        // The first child of exactly that name, or null.
        CBranch* GetChildBranch(const std::string& strName);
        CLeaf* GetChildLeaf(const std::string& strName);
        // Appends a new child at the end of its list (a second one of a name is never found).
        CBranch& AddChildBranch(const std::string& strName);
        CLeaf& AddChildLeaf(const std::string& strName);

        // words[first..] against the upper-cased names below; sets opened-by-filter on the way.
        void ApplyFilter(const std::vector<std::string>& words, size_t first = 0);
        void ClearOpenedByFilter();
        void SetExpandedAll(bool bExpanded);
        void ExpandPath(const std::vector<std::string>& words, size_t count);
        // The panel line of the node named by words relative to this branch; negative when it
        // is not visible.
        int FindLine(const std::vector<std::string>& words, int valueIndex, size_t first = 0);
        void ClearSelection();
        bool IsModified() const;
        void SetAlwaysShown(bool bAlwaysShown) { m_bAlwaysShown = bAlwaysShown; }
        bool IsAlwaysShown() const { return m_bAlwaysShown; }
        bool IsOpenedByFilter() const { return m_bOpenedByFilter; }

        // A named child, made in place in its list (nodes never move).
        template <typename TNode>
        struct CNamed
        {
            explicit CNamed(const std::string& strName) : first(strName) {}
            std::string first;
            TNode second;
        };
        typedef std::list<CNamed<CBranch>> BranchList;
        typedef std::list<CNamed<CLeaf>> LeafList;
        const BranchList& GetBranches() const { return m_branches; }
        const LeafList& GetLeaves() const { return m_leaves; }

    private:
        bool AnyOpenedByFilterBelow() const;

        BranchList m_branches;
        LeafList m_leaves;
        bool m_bAlwaysShown = false;
        bool m_bOpenedByFilter = false;
        // Exact-name lookups without walking the lists; first of a name only.
        std::unordered_map<std::string, CBranch*> m_branchIndex;
        std::unordered_map<std::string, CLeaf*> m_leafIndex;
    };

    // The control-file line parser; its grammar lives in the implementation.
    class CStructLoader
    {
    public:
        CStructLoader(CBranch* pRoot, int mode = 2);
        ~CStructLoader();
        CStructLoader(const CStructLoader&) = delete;
        CStructLoader& operator=(const CStructLoader&) = delete;

        // One line of a control file. Mode 0 reads "#" lines without applying them, 1 applies
        // them as not hidden, 2 applies them hidden. False when no line kind matches.
        bool ParseLine(const std::string& strLine, int mode);
        // The words of the last selection line read.
        const std::vector<std::string>& GetSelectionWords() const { return m_selectionWords; }

        struct CGrammar;
        friend struct CGrammar;

    private:
        void ApplyDescription();
        void ApplyExpansion();

        CBranch* m_pRoot;
        int m_mode;
        CDescription m_description;
        std::vector<float> m_values;
        std::vector<std::string> m_words;
        std::string m_strCandidateName;
        std::vector<std::string> m_selectionWords;
        std::unique_ptr<CGrammar> m_pGrammar;
    };

    // Splits dotted names into words, reusing its word list so that lookups of known names do
    // not allocate.
    class CNameResolver
    {
    public:
        explicit CNameResolver(CBranch* pRoot) : m_pRoot(pRoot) {}
        // Splits at every "." without merging: "A..B" gives "A", "" and "B".
        void Split(const std::string& strName);
        // The words of the last split.
        std::vector<std::string> GetWords() const;
        // The parameter the name names, or null.
        CLeaf* Find(const std::string& strName);

    private:
        CBranch* m_pRoot;
        std::vector<std::string> m_words;
        size_t m_count = 0;  // words of the last split; m_words keeps more for reuse
    };

    // The panel's name filter: upper-case words separated by ".".
    class CVisibleFilter
    {
    public:
        explicit CVisibleFilter(CBranch* pRoot) : m_pRoot(pRoot) {}
        // Parses the text into words, shows the matching parameters and rebuilds the text; true
        // when the whole text was understood.
        bool Apply();
        void Clear() { m_strText.clear(); }
        void AppendChar(char c) { m_strText += c; }
        void RemoveLastChar()
        {
            if (!m_strText.empty())
                m_strText.pop_back();
        }
        void SetText(const std::string& strText) { m_strText = strText; }
        const std::string& GetText() const { return m_strText; }
        const std::vector<std::string>& GetWords() const { return m_words; }

    private:
        CBranch* m_pRoot;
        std::vector<std::string> m_words;
        std::string m_strText;
    };

    struct CBinding
    {
        // Called with the current first values of m_names, in order.
        std::function<void(const std::vector<float>&)> m_handler;
        std::vector<std::string> m_names;
    };

    struct CNamePattern
    {
        std::regex m_expression;
        std::string m_strFormat;
    };

    // Creates the branches and the parameter of words below root as needed and gives the
    // parameter the description and values. Null, with a log line, for names deeper than
    // MaxNameDepth or without words.
    static CLeaf* CreateOrUpdateLeaf(CBranch* pRoot, const std::vector<std::string>& words,
                                     const CDescription& description, const std::vector<float>& values);

    TuningControl();
    virtual ~TuningControl();
    TuningControl(const TuningControl&) = delete;
    TuningControl& operator=(const TuningControl&) = delete;

    void SetChangeHandler(CChangeHandler* pHandler) { m_pChangeHandler = pHandler; }
    CChangeHandler* GetChangeHandler() const { return m_pChangeHandler; }

    // A "CONTROLFILE" resource of the program's module; parsing stops at the first bad line.
    bool LoadFromResource(unsigned short id);
    // A loose control file, read in whole lines of any length; bad lines are logged and skipped.
    bool LoadFromFile(const std::string& strFileName, int mode = 2);
    // A control file through the main storage; parsing stops at the first bad line (logged).
    bool LoadFromStorage(const std::string& strName, int mode = 2);
    // The loose file when it opens, else the resource; parsing stops at the first bad line. A bad
    // line, and neither text being found, are logged.
    bool Load(const std::string& strFileName, unsigned short id, int mode = 2);

    // The parameter of that name, created with one value 0 when missing; never null.
    CLeaf* GetLeaf(const std::string& strName, bool bVector = false);
    bool Exists(const std::string& strName);
    // The first value, marked read and un-hidden; created as 0 when missing.
    float* GetValuePtr(const std::string& strName);
    std::vector<float> GetValues(const std::string& strName);
    // As GetValuePtr, but a missing parameter starts with the given value.
    float* GetValueOrDefault(const std::string& strName, float defaultValue);
    std::vector<CValue>& GetValuesOrDefault(const std::string& strName, float defaultValue);

    // Handlers are called at once with the current values, then by ApplyBindings and after panel
    // edits of any of their parameters.
    void Bind(const std::string& strName, const std::function<void(float)>& handler);
    void Bind2(const std::string& strName1, const std::string& strName2, const std::function<void(float, float)>& handler);
    void Bind3(const std::string& strName1, const std::string& strName2, const std::string& strName3,
               const std::function<void(float, float, float)>& handler);
    void Bind4(const std::string& strName1, const std::string& strName2, const std::string& strName3,
               const std::string& strName4, const std::function<void(float, float, float, float)>& handler);
    void Bind5(const std::string& strName1, const std::string& strName2, const std::string& strName3,
               const std::string& strName4, const std::string& strName5,
               const std::function<void(float, float, float, float, float)>& handler);
    void ApplyBindings();
    // Redirects the single-name bindings whose names the expression matches to the names the
    // format makes of the match ("&" the match, "\n" group n).
    void BindPattern(const std::string& strExpression, const std::string& strFormat);
    void UnbindPattern(const std::string& strExpression);
    // After a panel edit: the change handler, then the bindings of the name.
    void NotifyChange(float value, const std::string& strName);
    bool IsModified() const { return m_root.IsModified(); }
    // The translated name of the first pattern matching the whole name; empty when none does.
    std::string TranslateName(const std::string& strName) const;

    // The panel: texts queued in text, background rectangles drawn at once.
    void Draw(CachedText& text, const TuningViewSettings& settings);
    void OnKeyDown(unsigned key);
    // Writes the control through "<name>.tmp", keeping five backups "<name>.bak1" (newest) to
    // "<name>.bak5". True only when the new text is in place under the name. Numbers are written
    // so that they load back as the same floats (six decimals where those do).
    bool Save(const std::string& strFileName);
    TuningViewSettings ReadViewSettings(const std::string& strPrefix);
    void MoveSelection(int delta);
    void SelectPath(const std::vector<std::string>& words, int valueIndex);
    void SetExpandedAll(bool bExpanded);

    CBranch& GetRoot() { return m_root; }
    const CBranch& GetRoot() const { return m_root; }
    CStructLoader& GetLoader() { return *m_pLoader; }
    CVisibleFilter& GetFilter() { return *m_pFilter; }
    CNode* GetSelectedNode() const { return m_pSelectedNode; }
    int GetSelectedValueIndex() const { return m_selectedValueIndex; }
    const std::string& GetSelectedPath() const { return m_strSelectedPath; }
    int GetSelectedLine() const { return m_selectedLine; }
    bool IsDetailsShown() const { return m_bDetails; }

private:
    void FinishLoad();
    // Parses lines until one is not understood; that one is logged with its number (counted from
    // 1) and strSource, which names the text. True when every line was read.
    bool ParseUntilBadLine(const std::vector<std::string>& lines, int mode, const std::string& strSource);
    CLeaf* ReadLeaf(const std::string& strName);
    std::vector<float> CurrentValues(const CBinding& binding);
    void AddBinding(CBinding binding);
    void OnPanelKey(unsigned key);
    void OnFilterKey(unsigned key);
    void OnShiftDelete();
    void OnValueKey(unsigned key, CLeaf* pLeaf, CValue* pValue);
    void NotifyLeaf(CLeaf* pLeaf);
    void ReselectByPath();
    bool WriteText(const std::string& strFileName);

    std::unique_ptr<CStructLoader> m_pLoader;
    std::unique_ptr<CNameResolver> m_pResolver;
    std::unique_ptr<CVisibleFilter> m_pFilter;
    CBranch m_root;
    CChangeHandler* m_pChangeHandler = nullptr;
    CNode* m_pSelectedNode = nullptr;
    int m_selectedValueIndex = -1;
    std::string m_strSelectedPath;
    int m_selectedLine = 0;
    bool m_bDetails = true;
    std::multimap<std::string, CBinding> m_bindings[5];
    std::vector<CNamePattern> m_patterns;
    // Stands in for parameters whose names are too deep for the tree; never shown or saved.
    CLeaf m_overflowLeaf;
};
