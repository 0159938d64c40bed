// The interfaces between a 1C:Enterprise host and an external component of the AddIn kind.
// The component implements IInitDone and ILanguageExtender; the host's connection object (an
// IDispatch handed to Init) offers IErrorLog, IStatusLine, IAsyncEvent and IExtWndsSupport
// through its QueryInterface. Slot order is the binary contract.
#pragma once

#include "com/Com.h"
#include "com/OleAuto.h"

namespace com {

using HWND = void*;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// Implemented by the component: start and end of its work with the host.
struct IInitDone : IUnknown {
    static constexpr IID Iid = MakeGUID("{AB634001-F13D-11D0-A459-004095E1DAEA}");
    virtual HRESULT Init(IDispatch* pConnection) = 0;
    virtual HRESULT Done() = 0;
    // The host hands a one-dimensional array; the component puts its version into element 0.
    virtual HRESULT GetInfo(SAFEARRAY** pInfo) = 0;
};

// Implemented by the component: its properties and methods, numbered from 0.
struct ILanguageExtender : IUnknown {
    static constexpr IID Iid = MakeGUID("{AB634003-F13D-11D0-A459-004095E1DAEA}");
    virtual HRESULT RegisterExtensionAs(BSTR* pExtensionName) = 0;
    virtual HRESULT GetNProps(LONG* pCount) = 0;
    virtual HRESULT FindProp(BSTR name, LONG* pPropNum) = 0;
    virtual HRESULT GetPropName(LONG propNum, LONG alias, BSTR* pName) = 0;
    virtual HRESULT GetPropVal(LONG propNum, VARIANT* pValue) = 0;
    virtual HRESULT SetPropVal(LONG propNum, VARIANT* pValue) = 0;
    virtual HRESULT IsPropReadable(LONG propNum, BOOL* pReadable) = 0;
    virtual HRESULT IsPropWritable(LONG propNum, BOOL* pWritable) = 0;
    virtual HRESULT GetNMethods(LONG* pCount) = 0;
    virtual HRESULT FindMethod(BSTR name, LONG* pMethodNum) = 0;
    virtual HRESULT GetMethodName(LONG methodNum, LONG alias, BSTR* pName) = 0;
    virtual HRESULT GetNParams(LONG methodNum, LONG* pCount) = 0;
    virtual HRESULT GetParamDefValue(LONG methodNum, LONG paramNum, VARIANT* pValue) = 0;
    virtual HRESULT HasRetVal(LONG methodNum, BOOL* pHasRetVal) = 0;
    // The parameters arrive as a one-dimensional array of VARIANT with lower bound 0.
    virtual HRESULT CallAsProc(LONG methodNum, SAFEARRAY** pParams) = 0;
    virtual HRESULT CallAsFunc(LONG methodNum, VARIANT* pRetValue, SAFEARRAY** pParams) = 0;
};

// Offered by the host: receives the component's error reports.
struct IErrorLog : IUnknown {
    static constexpr IID Iid = MakeGUID("{3127CA40-446E-11CE-8135-00AA004BB851}");
    virtual HRESULT AddError(const OLECHAR* pszPropName, EXCEPINFO* pExcepInfo) = 0;
};

// Offered by the host: the text of its status line.
struct IStatusLine : IUnknown {
    static constexpr IID Iid = MakeGUID("{AB634005-F13D-11D0-A459-004095E1DAEA}");
    virtual HRESULT SetStatusLine(BSTR text) = 0;
    virtual HRESULT ResetStatusLine() = 0;
};

// Offered by the host: events the component raises towards the 1C script.
struct IAsyncEvent : IUnknown {
    static constexpr IID Iid = MakeGUID("{AB634004-F13D-11D0-A459-004095E1DAEA}");
    virtual HRESULT SetEventBufferDepth(LONG depth) = 0;
    virtual HRESULT GetEventBufferDepth(LONG* pDepth) = 0;
    virtual HRESULT ExternalEvent(BSTR source, BSTR message, BSTR data) = 0;
    virtual HRESULT CleanBuffer() = 0;
};

// Offered by the host: its windows, for components that show their own.
struct IExtWndsSupport : IUnknown {
    static constexpr IID Iid = MakeGUID("{EFE19EA0-09E4-11D2-A601-008048DA00DE}");
    virtual HRESULT GetAppMainFrame(HWND* pHwnd) = 0;
    virtual HRESULT GetAppMDIFrame(HWND* pHwnd) = 0;
    virtual HRESULT CreateAddInWindow(BSTR progId, BSTR windowName, LONG style, LONG exStyle,
                                      RECT* rect, LONG flags, HWND* pHwnd,
                                      IDispatch** pDispatch) = 0;
};

constexpr IID IID_IInitDone = IInitDone::Iid;
constexpr IID IID_ILanguageExtender = ILanguageExtender::Iid;
constexpr IID IID_IErrorLog = IErrorLog::Iid;
constexpr IID IID_IStatusLine = IStatusLine::Iid;
constexpr IID IID_IAsyncEvent = IAsyncEvent::Iid;
constexpr IID IID_IExtWndsSupport = IExtWndsSupport::Iid;

} // namespace com
