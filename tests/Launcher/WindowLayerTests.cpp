// The launcher's window layer: message maps before the default procedure, the object in the
// window's user slot, OnFinalMessage after the window is gone (never under a running handler),
// modal and modeless dialogs from a template, and the message loop with its filters and idle
// handlers.
#include "AppModule.h"
#include "Dialog.h"
#include "Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Checks the window layer with small classes whose handlers note what reached them and in what
// state, so that a test can send a message and then read the notes. The window tests go from
// creation through the message map to destruction, the dialog tests do the same for modal and
// modeless dialogs, and the last ones run a message loop and look it up per thread. Test objects
// live on the stack while their windows point back at them, so a window has to be destroyed before
// its object leaves scope.
const UINT WM_TEST_DOUBLE = WM_APP + 1;
const UINT WM_TEST_PASS_ON = WM_APP + 2;
const UINT WM_TEST_DESTROY_INSIDE = WM_APP + 3;

class CTestWnd : public Ui::CWindowImpl<CTestWnd, Ui::CWinTraits<WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW>>
{
public:
    std::vector<UINT> m_seen;
    HWND m_hWndAtCreate = nullptr;
    void* m_pCreateParamAtCreate = nullptr;
    int m_nFinalCalls = 0;
    HWND m_hFinalWnd = nullptr;
    // Set inside the destroying handler: true would mean that OnFinalMessage ran while a handler
    // of this object was still on the stack.
    bool m_bFinalBeforeHandlerReturned = false;
    bool m_bHandleNullAfterDestroy = false;
    int m_nPassedOn = 0;
    std::vector<std::pair<WORD, WORD>> m_commands;

    // Entries are tried in order, and the two for WM_TEST_PASS_ON depend on it: the first declines
    // and the second answers. Id 1001 is tied to one notification code, 1002 takes any.
    UI_BEGIN_MESSAGE_MAP(CTestWnd)
        UI_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        UI_MESSAGE_HANDLER(WM_TEST_DOUBLE, OnDouble)
        UI_MESSAGE_HANDLER(WM_TEST_PASS_ON, OnPassOn)
        UI_MESSAGE_HANDLER(WM_TEST_PASS_ON, OnPassedOn)
        UI_MESSAGE_HANDLER(WM_TEST_DESTROY_INSIDE, OnDestroyInside)
        UI_COMMAND_HANDLER(1001, BN_CLICKED, OnCommand)
        UI_COMMAND_ID_HANDLER(1002, OnCommand)
    UI_END_MESSAGE_MAP()

    void OnFinalMessage(HWND hWnd) override
    {
        // A counter and not a flag, so that a second call for the same window, or a missing one
        // after the window is made again, shows up.
        ++m_nFinalCalls;
        m_hFinalWnd = hWnd;
    }

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&)
    {
        // Noted during WM_CREATE to prove that the handle and the creation parameter are in place
        // before Create returns.
        m_hWndAtCreate = m_hWnd;
        m_pCreateParamAtCreate = GetCreateParam();
        return 0;
    }
    LRESULT OnDouble(UINT uMsg, WPARAM wParam, LPARAM, BOOL&)
    {
        m_seen.push_back(uMsg);
        return LRESULT(wParam * 2);
    }
    LRESULT OnPassOn(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        ++m_nPassedOn;
        // Declines the message: the 1 returned below is dropped and the search goes on to
        // OnPassedOn, whose 7 the sender gets. Handlers that leave bHandled alone count as having
        // handled the message.
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnPassedOn(UINT, WPARAM, LPARAM, BOOL&) { return 7; }
    LRESULT OnDestroyInside(UINT, WPARAM, LPARAM, BOOL&)
    {
        // The window goes away while this handler is still running. The next two lines note that
        // the handle is already null and the final call still to come; the 5 must reach the sender
        // all the same.
        DestroyWindow();
        m_bFinalBeforeHandlerReturned = m_nFinalCalls != 0;
        m_bHandleNullAfterDestroy = m_hWnd == nullptr;
        return 5;
    }
    LRESULT OnCommand(WORD wNotifyCode, WORD wID, HWND, BOOL&)
    {
        // Stored as id, then code, the reverse of the parameter order; the expected list in the
        // test is written the same way.
        m_commands.emplace_back(wID, wNotifyCode);
        return 11;
    }
};

class CNamedWnd : public Ui::CWindowImpl<CNamedWnd>
{
public:
    // Name, style and brush are all given here so that the class test can read each of them back
    // from the system.
    UI_DECLARE_WND_CLASS("MariveloUiTestClass", CS_DBLCLKS, HBRUSH(GetStockObject(BLACK_BRUSH)))
    UI_BEGIN_MESSAGE_MAP(CNamedWnd)
    UI_END_MESSAGE_MAP()
};

std::string ClassOf(HWND hWnd)
{
    char szClass[256] = {};
    GetClassNameA(hWnd, szClass, sizeof(szClass));
    return szClass;
}

// 100 wide and 50 high, the size checked after creation.
const RECT c_rect = {10, 20, 110, 70};

TEST(WindowImpl, MapFirstThenDefaultProcedure)
{
    CTestWnd wnd;
    int createParam = 0;
    // The zeros for style and extended style make Create fall back on the traits. The parameter's
    // address is merely compared, never read through.
    HWND hWnd = wnd.Create(nullptr, c_rect, "title", 0, 0, nullptr, &createParam);
    ASSERT_NE(hWnd, nullptr);
    EXPECT_EQ(wnd.m_hWnd, hWnd);
    EXPECT_EQ(wnd.m_hWndAtCreate, hWnd);
    EXPECT_EQ(wnd.m_pCreateParamAtCreate, &createParam);
    // The slot holds a pointer to the root base class, so the object is cast to that before the
    // addresses are compared.
    EXPECT_EQ(GetWindowLongPtrA(hWnd, GWLP_USERDATA), LONG_PTR(static_cast<Ui::CWindowImplRoot*>(&wnd)));
    // The traits' styles when Create is given none.
    EXPECT_EQ(wnd.GetStyle() & (WS_POPUP | WS_CLIPCHILDREN), DWORD(WS_POPUP | WS_CLIPCHILDREN));
    EXPECT_TRUE(wnd.GetExStyle() & WS_EX_TOOLWINDOW);
    RECT rect = {};
    wnd.GetWindowRect(&rect);
    EXPECT_EQ(rect.right - rect.left, 100);
    EXPECT_EQ(rect.bottom - rect.top, 50);

    EXPECT_EQ(wnd.SendMessage(WM_TEST_DOUBLE, 21), 42);
    // A handler that passes the message on lets the next entry answer.
    EXPECT_EQ(wnd.SendMessage(WM_TEST_PASS_ON), 7);
    EXPECT_EQ(wnd.m_nPassedOn, 1);
    // What the map leaves goes to the default procedure.
    wnd.SetWindowText("changed");
    char szText[32] = {};
    wnd.GetWindowText(szText, sizeof(szText));
    EXPECT_STREQ(szText, "changed");

    struct
    {
        WORD wID, wCode;
        LRESULT lExpected;
    } const commands[] = {
        {1001, BN_CLICKED, 11},      // id and code
        {1001, BN_DOUBLECLICKED, 0}, // another code: the default procedure's 0
        {1003, BN_CLICKED, 0},       // another id
        {1002, EN_CHANGE, 11},       // any code of that id
    };
    for (const auto& command : commands)
        EXPECT_EQ(wnd.SendMessage(WM_COMMAND, MAKEWPARAM(command.wID, command.wCode)), command.lExpected)
            << command.wID << " " << command.wCode;
    // Two of the four commands may reach the handler. The other two got 0, and this list shows
    // that they were not handled unnoticed.
    const std::vector<std::pair<WORD, WORD>> handled = {{1001, WORD(BN_CLICKED)}, {1002, WORD(EN_CHANGE)}};
    EXPECT_EQ(wnd.m_commands, handled);
    wnd.DestroyWindow();
}

TEST(WindowImpl, FinalMessageAfterTheWindowAndItsHandlersAreDone)
{
    // Destruction from outside and from a handler must end alike: no window, a null handle and one
    // final call with the old handle.
    for (bool bInside : {false, true})
    {
        SCOPED_TRACE(bInside ? "destroyed by its own handler" : "destroyed from outside");
        CTestWnd wnd;
        HWND hWnd = wnd.Create(nullptr, c_rect);
        ASSERT_NE(hWnd, nullptr);
        if (bInside)
        {
            EXPECT_EQ(wnd.SendMessage(WM_TEST_DESTROY_INSIDE), 5);
            EXPECT_FALSE(wnd.m_bFinalBeforeHandlerReturned);
            EXPECT_TRUE(wnd.m_bHandleNullAfterDestroy);
        }
        else
            EXPECT_TRUE(wnd.DestroyWindow());
        EXPECT_FALSE(IsWindow(hWnd));
        EXPECT_EQ(wnd.m_hWnd, nullptr);
        EXPECT_EQ(wnd.m_nFinalCalls, 1);
        EXPECT_EQ(wnd.m_hFinalWnd, hWnd);
        // The object can make its window again.
        EXPECT_NE(wnd.Create(nullptr, c_rect), nullptr);
        wnd.DestroyWindow();
        // One final call for each window the object has had, so the second window brings the count
        // to 2.
        EXPECT_EQ(wnd.m_nFinalCalls, 2);
    }
}

TEST(WindowImpl, ClassesPerWindowType)
{
    CTestWnd first, second;
    CNamedWnd named;
    ASSERT_NE(first.Create(nullptr, c_rect), nullptr);
    ASSERT_NE(second.Create(nullptr, c_rect), nullptr);
    // CNamedWnd names no traits of its own, so the style is passed here.
    ASSERT_NE(named.Create(nullptr, c_rect, nullptr, WS_POPUP), nullptr);
    // Windows of the same C++ type share one window class, while a type that declares a name gets
    // that one.
    EXPECT_EQ(ClassOf(first), ClassOf(second));
    EXPECT_NE(ClassOf(first), "MariveloUiTestClass");
    EXPECT_EQ(ClassOf(named), "MariveloUiTestClass");
    EXPECT_EQ(GetClassLongPtrA(named, GCL_STYLE), LONG_PTR(CS_DBLCLKS));
    EXPECT_EQ(GetClassLongPtrA(named, GCLP_HBRBACKGROUND), LONG_PTR(GetStockObject(BLACK_BRUSH)));
    // A second Create while the window lives is refused.
    EXPECT_EQ(first.Create(nullptr, c_rect), nullptr);
    first.DestroyWindow();
    second.DestroyWindow();
    named.DestroyWindow();
}

class CTestDlg : public Ui::CDialogImpl<CTestDlg>
{
public:
    enum
    {
        // The template's resource number. The template must hold a control with id 1001, which the
        // tests look up and press.
        IDD = 100
    };
    LPARAM m_lInitParam = 0;
    bool m_bObjectInSlot = false;
    bool m_bHandleSet = false;
    LRESULT m_lSentResult = 0;
    int m_nFinalCalls = 0;
    // Has to be set before Create, because WM_INITDIALOG reads it while Create is still running.
    bool m_bModeless = false;

    UI_BEGIN_MESSAGE_MAP(CTestDlg)
        UI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        UI_MESSAGE_HANDLER(WM_TEST_DOUBLE, OnDouble)
        UI_COMMAND_HANDLER(1001, BN_CLICKED, OnPress)
    UI_END_MESSAGE_MAP()

    void OnFinalMessage(HWND) override { ++m_nFinalCalls; }

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&)
    {
        m_lInitParam = lParam;
        // Dialogs keep the object pointer in their own DWLP_USER slot, not in the user data slot
        // that plain windows use.
        m_bObjectInSlot = GetWindowLongPtr(DWLP_USER) == LONG_PTR(static_cast<Ui::CWindowImplRoot*>(this));
        m_bHandleSet = m_hWnd != nullptr && IsWindow();
        // A handled message's result reaches the sender through the dialog's result slot.
        m_lSentResult = SendMessage(WM_TEST_DOUBLE, 50);
        // Posted and not sent, so the press arrives after initialisation, in the modal loop. A
        // modeless dialog skips it, since EndDialog is meant for modal ones.
        if (!m_bModeless)
            PostMessage(WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), LPARAM(GetDlgItem(1001)));
        return TRUE;
    }
    LRESULT OnDouble(UINT, WPARAM wParam, LPARAM, BOOL&) { return LRESULT(wParam * 2); }
    LRESULT OnPress(WORD, WORD, HWND, BOOL&)
    {
        // The value given here is what DoModal returns.
        EndDialog(42);
        return 0;
    }
};

class CMissingDlg : public Ui::CDialogImpl<CMissingDlg>
{
public:
    enum
    {
        // No template has this number, which lets the test see how DoModal reports a failure.
        IDD = 999
    };
    UI_BEGIN_MESSAGE_MAP(CMissingDlg)
    UI_END_MESSAGE_MAP()
};

TEST(DialogImpl, ModalDialogFromItsTemplate)
{
    CTestDlg dlg;
    // The path of one modal run: 1234 arrives with WM_INITDIALOG, the handler sends 50 and gets
    // 100 back, then posts the press of 1001, and OnPress ends the dialog with 42.
    EXPECT_EQ(dlg.DoModal(nullptr, 1234), 42);
    EXPECT_EQ(dlg.m_lInitParam, 1234);
    EXPECT_TRUE(dlg.m_bObjectInSlot);
    EXPECT_TRUE(dlg.m_bHandleSet);
    EXPECT_EQ(dlg.m_lSentResult, 100);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_nFinalCalls, 1);

    CMissingDlg missing;
    EXPECT_EQ(missing.DoModal(nullptr), -1);
}

TEST(DialogImpl, ModelessDialog)
{
    CTestDlg dlg;
    dlg.m_bModeless = true;
    HWND hWnd = dlg.Create(nullptr, 77);
    ASSERT_NE(hWnd, nullptr);
    EXPECT_EQ(dlg.m_lInitParam, 77);
    EXPECT_EQ(dlg.SendMessage(WM_TEST_DOUBLE, 4), 8);
    EXPECT_NE(dlg.GetDlgItem(1001), nullptr);
    // A modeless dialog is ended by destroying it, and it owes the same single final call as a
    // modal one.
    dlg.DestroyWindow();
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_nFinalCalls, 1);
}

class CSwallowFilter : public Ui::CMessageFilter
{
public:
    UINT m_uSwallow = 0;
    int m_nSwallowed = 0;
    BOOL PreTranslateMessage(MSG* pMsg) override
    {
        // FALSE lets the message go on to its window; TRUE stops it here, so the window never sees
        // it.
        if (pMsg->message != m_uSwallow)
            return FALSE;
        ++m_nSwallowed;
        return TRUE;
    }
};

class CQuitOnIdle : public Ui::CIdleHandler
{
public:
    int m_nCalls = 0;
    BOOL OnIdle() override
    {
        // Quits on the first call only, and counts further ones. The 17 becomes the result of Run.
        if (m_nCalls++ == 0)
            PostQuitMessage(17);
        return FALSE;
    }
};

TEST(MessageLoop, FiltersIdleHandlersAndQuit)
{
    CTestWnd wnd;
    ASSERT_NE(wnd.Create(nullptr, c_rect), nullptr);
    Ui::CMessageLoop loop;
    CSwallowFilter filter;
    filter.m_uSwallow = WM_TEST_PASS_ON;
    CQuitOnIdle idle;
    EXPECT_TRUE(loop.AddMessageFilter(&filter));
    // The same filter is refused a second time, so one message is counted once; in the same way
    // the second removal below finds nothing.
    EXPECT_FALSE(loop.AddMessageFilter(&filter));
    EXPECT_TRUE(loop.AddIdleHandler(&idle));
    // Both messages are queued before the loop starts. The test relies on idle work waiting until
    // the queue is empty, so that both are dealt with before the idle handler quits.
    wnd.PostMessage(WM_TEST_PASS_ON);
    wnd.PostMessage(WM_TEST_DOUBLE, 1);
    EXPECT_EQ(loop.Run(), 17);
    EXPECT_EQ(filter.m_nSwallowed, 1);
    EXPECT_EQ(wnd.m_nPassedOn, 0);
    // The braces make a list of one message; with parentheses this would be a vector of that many
    // zeros.
    EXPECT_EQ(wnd.m_seen, std::vector<UINT>{WM_TEST_DOUBLE});
    EXPECT_GE(idle.m_nCalls, 1);
    EXPECT_TRUE(loop.RemoveMessageFilter(&filter));
    EXPECT_FALSE(loop.RemoveMessageFilter(&filter));
    EXPECT_TRUE(loop.RemoveIdleHandler(&idle));
    wnd.DestroyWindow();
}

DWORD WINAPI ReadOtherThreadsLoop(void* pParam)
{
    *static_cast<Ui::CMessageLoop**>(pParam) = Ui::g_Module.GetMessageLoop();
    return 0;
}

TEST(AppModule, OneMessageLoopPerThread)
{
    HINSTANCE hInstance = GetModuleHandleA(nullptr);
    EXPECT_EQ(Ui::g_Module.Init(hInstance), S_OK);
    EXPECT_EQ(Ui::g_Module.GetModuleInstance(), hInstance);
    Ui::CMessageLoop first, second;
    // The module keeps one loop for each thread: a second one on this thread is refused and the
    // first stays registered.
    EXPECT_TRUE(Ui::g_Module.AddMessageLoop(&first));
    EXPECT_FALSE(Ui::g_Module.AddMessageLoop(&second));
    EXPECT_EQ(Ui::g_Module.GetMessageLoop(), &first);
    // Starts out non-null, so the null found later proves that the other thread ran and found no
    // loop of its own.
    Ui::CMessageLoop* pOther = &second;
    HANDLE hThread = CreateThread(nullptr, 0, ReadOtherThreadsLoop, &pOther, 0, nullptr);
    ASSERT_NE(hThread, nullptr);
    // The thread writes to a local variable of this function, so it has to end before that
    // variable is read or goes away.
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
    EXPECT_EQ(pOther, nullptr);
    EXPECT_TRUE(Ui::g_Module.RemoveMessageLoop());
    // Removal takes no argument and works on the calling thread's entry, so a second one has
    // nothing left to remove.
    EXPECT_FALSE(Ui::g_Module.RemoveMessageLoop());
    EXPECT_EQ(Ui::g_Module.GetMessageLoop(), nullptr);
    // Pairs with Init above, as the module is a global shared with the other tests in this
    // program.
    Ui::g_Module.Term();
}
} // namespace
