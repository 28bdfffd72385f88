// The get-or-create owner of one process-wide instance of T: the device wrapper, the main
// storage, the buffer managers and the frame clocks are held this way.
//
// The instance is made by the first GetInstance and deleted at exit, before every singleton that
// its own constructor created (so a buffer manager goes before the device wrapper it registered
// with), or earlier through DestroyInstance or SetInstance. With DeleteAtExit false the instance
// outlives static destruction (the frame clocks, which objects still read while they are
// destroyed). Main thread only, no locks.
#pragma once

template <class T, bool DeleteAtExit = true>
class singleton
{
public:
    static T* GetInstance()
    {
        if (!Pointer())
            Adopt(new T);
        return Pointer();
    }
    // The instance, or null while there is none; creates nothing.
    static T* PeekInstance() { return Pointer(); }
    // Makes pInstance the instance (the singleton owns it from now on) and deletes the previous one.
    static void SetInstance(T* pInstance)
    {
        T* pOld = Pointer();
        if (pOld == pInstance)
            return;
        pInstance ? Adopt(pInstance) : void(Pointer() = nullptr);
        delete pOld;
    }
    // Deletes the instance (the shell's final clean-up); the next GetInstance makes a new one.
    static void DestroyInstance() { SetInstance(nullptr); }

protected:
    singleton() = default;
    ~singleton() = default;

private:
    // Deletes the instance at exit. It is constructed only once an instance exists, that is after
    // everything the instance's constructor brought into being, and is therefore destroyed first.
    struct TReaper
    {
        ~TReaper()
        {
            delete Pointer();
            Pointer() = nullptr;
        }
    };

    static void Adopt(T* pInstance)
    {
        Pointer() = pInstance;
        if (DeleteAtExit)
        {
            static TReaper reaper;
            (void)reaper;
        }
    }
    static T*& Pointer()
    {
        static T* pInstance = nullptr;
        return pInstance;
    }
};
