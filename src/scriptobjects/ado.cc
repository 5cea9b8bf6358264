/*
 * Provides ADODB.Connection and ADODB.Recordset script objects over the sql layer. A Connection
 * opens an sql::SqlConnection from its stored string plus optional user and password keys, and
 * Execute wraps a command's result in a Recordset. A Recordset can also open itself from a command
 * and a connection, given either as a Connection object (found through IAdoConnection) or as a
 * string it opens and owns. Every Invoke of both objects passes through ErrorNote, which turns
 * failures that carry text into DISP_E_EXCEPTION.
 */
#include "scriptobjects/ado.h"

#include <memory>
#include <string>

#include "platform/convert.h"
#include "platform/dispatch.h"
#include "platform/text.h"
#include "sql/connection.h"
#include "sql/connection_string.h"
#include "scriptobjects/registrations.h"
#include "sql/record_set.h"
#include "vbscript/builtins_typename.h"
#include "vbscript/errors.h"

namespace tavrix {

namespace {

inline constexpr IID IID_IAdoConnection{0x3F1C8A52, 0x6D0B, 0x4E27,
                                        {0x9A, 0x44, 0x1B, 0x6E, 0x0C, 0x75, 0xD2, 0x38}};

// Report gives kObjectOpen a fixed text. kWrongArguments is always raised through Fail, together
// with kWrongArgumentsText.
const HRESULT kObjectOpen = vbs::ScriptError(3705);
const HRESULT kWrongArguments = vbs::ScriptError(3001);
constexpr const char* kWrongArgumentsText =
    "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
    "another.";

// How the record set finds the database connection of an ADODB.Connection.
class IAdoConnection : public IUnknown {
 public:
  // Lets Recordset::Open recognise a Connection object through QueryAs and reach its open
  // database.
  static constexpr const IID& kIid = IID_IAdoConnection;
  // The open connection, or null while closed.
  virtual sql::SqlConnection* connection() = 0;

 protected:
  ~IAdoConnection() = default;
};

// The text of a failure a member left: the database's words, else the
// description of the ADO codes the script language has no text for.
struct ErrorNote {
  std::string description;

  // Stores text for the next Report and returns hr unchanged, so a member can write return
  // note_.Fail(hr, text).
  HRESULT Fail(HRESULT hr, std::string text) {
    description = std::move(text);
    return hr;
  }
  // A failed Invoke becomes DISP_E_EXCEPTION carrying the code and its text.
  HRESULT Report(HRESULT hr, const char* source, ExcepInfo* excep) {
    // The note is taken and cleared before any return, including on success, so text from one
    // failed call never shows up in a later one.
    std::string text = std::move(description);
    description.clear();
    if (hr.succeeded()) return hr;
    // Without database text, kObjectOpen gets a fixed message. A script error whose number maps to
    // "Unknown runtime error" gets the HRESULT's own description instead.
    if (text.empty()) {
      if (hr == kObjectOpen) {
        text = "Operation is not allowed when the object is open.";
      } else if (vbs::IsScriptError(hr) &&
                 vbs::ScriptErrorText(vbs::ScriptErrorNumber(hr)) == "Unknown runtime error") {
        text = ResultDescription(hr);
      }
    }
    // With no text there is no exception info, and the plain code goes back to the caller.
    if (text.empty()) return hr;
    if (excep != nullptr) {
      excep->scode = hr;
      excep->source = source;
      excep->description = std::move(text);
    }
    return DISP_E_EXCEPTION;
  }
};

Ref<IDispatch> MakeRecordset(Ref<sql::RecordSet> rows);

class Connection final : public DispatchObject<Connection, IDispatch, vbs::IScriptTypeName,
                                               IAdoConnection> {
 public:
  static const DispatchTable<Connection>& DispatchMembers() {
    using D = DispatchTable<Connection>;
    // ConnectionString takes DISPID_VALUE, which makes it the object's default member.
    static const D table("ADODB.Connection", {
        D::Property("ConnectionString", DISPID_VALUE, &Connection::get_ConnectionString,
                    &Connection::put_ConnectionString),
        D::Get("State", 1, &Connection::get_State),
        D::Method("Open", 2, &Connection::Open).Optional(4),
        D::Method("Execute", 3, &Connection::Execute).Optional(2),
        D::Method("Close", 4, &Connection::Close),
    });
    return table;
  }
  std::string TypeName() override { return "Connection"; }
  sql::SqlConnection* connection() override { return connection_.get(); }

  HRESULT Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep, LCID lcid) override {
    const HRESULT hr = DispatchObject::Invoke(id, flags, args, result, excep, lcid);
    return note_.Report(hr, "ADODB.Connection", excep);
  }

  HRESULT get_ConnectionString(std::string* out) {
    *out = connectionString_;
    return S_OK;
  }
  HRESULT put_ConnectionString(const std::string& text) {
    // The string cannot change while a connection is open; Close must come first.
    if (connection_) return kObjectOpen;
    connectionString_ = text;
    return S_OK;
  }
  HRESULT get_State(int32_t* out) {
    *out = connection_ ? 1 : 0;
    return S_OK;
  }
  HRESULT Open(const Variant& text, const Variant& user, const Variant& password,
               const Variant& /*options*/) {
    if (connection_) return kObjectOpen;
    // A string given to Open replaces the stored one and keeps it, even if opening then fails.
    if (!text.IsMissing()) RETURN_IF_FAILED(TextArgument(text, &connectionString_));
    std::string full = connectionString_;
    // User and password are appended to a copy, so ConnectionString reads back without them. For
    // example, DSN=x with user sa gives DSN=x;User ID= followed by OdbcValue of sa.
    RETURN_IF_FAILED(AppendKey(&full, "User ID", user));
    RETURN_IF_FAILED(AppendKey(&full, "Password", password));
    sql::ProviderError error;
    const HRESULT hr = sql::OpenConnection(full, &connection_, &error);
    // The provider's description becomes the exception text the script sees.
    if (hr.failed()) return note_.Fail(hr, error.description);
    return S_OK;
  }
  HRESULT Execute(const std::string& command, Variant* recordsAffected,
                  const Variant& /*options*/, Ref<IDispatch>* out) {
    if (!connection_) return TVX_E_SQL_OBJECT_CLOSED;
    Ref<sql::RecordSet> rows;
    const HRESULT hr = sql::ExecuteToRecordSet(*connection_, command, &rows);
    if (hr.failed()) return note_.Fail(hr, connection_->lastError().description);
    if (recordsAffected != nullptr && !recordsAffected->IsMissing()) {
      // A negative count from the record set is reported to the script as 0.
      const int64_t changed = rows->rowsChanged();
      *recordsAffected = Variant::I4(changed < 0 ? 0 : static_cast<int32_t>(changed));
    }
    // A command without rows gives a record set that is closed, as ADO does.
    *out = MakeRecordset(rows->columns().empty() ? nullptr : rows);
    return S_OK;
  }
  HRESULT Close() {
    if (!connection_) return TVX_E_SQL_OBJECT_CLOSED;
    // Resetting the connection turns State back to 0 and lets ConnectionString be set again.
    connection_.reset();
    return S_OK;
  }

 private:
  static HRESULT TextArgument(const Variant& v, std::string* out) {
    Variant text;
    RETURN_IF_FAILED(ChangeType(v, VT_BSTR, &text));
    *out = text.text();
    return S_OK;
  }
  static HRESULT AppendKey(std::string* full, const char* key, const Variant& value) {
    // Missing, Empty and empty-text values add nothing, so Open(s, "", "") leaves the string as it
    // is.
    if (value.IsMissing() || value.IsEmpty()) return S_OK;
    std::string text;
    RETURN_IF_FAILED(TextArgument(value, &text));
    if (text.empty()) return S_OK;
    // A separator is added only between keys: DSN=x gains a semicolon, while DSN=x; or an empty
    // string does not.
    if (!full->empty() && full->back() != ';') *full += ';';
    *full += key;
    *full += '=';
    *full += sql::OdbcValue(text);
    return S_OK;
  }

  std::string connectionString_;
  std::unique_ptr<sql::SqlConnection> connection_;
  ErrorNote note_;
};

// The ADO record set: Open and ActiveConnection of its own, every other
// member that of the open sql::RecordSet (its table gives the names and
// ids). Hand-written so that a call of the default member with arguments,
// rs("name"), reaches the field collection's Item.
class Recordset final : public Object<IDispatch, vbs::IScriptTypeName> {
 public:
  explicit Recordset(Ref<sql::RecordSet> rows) : rows_(std::move(rows)) {}

  std::string TypeName() override { return "Recordset"; }

  HRESULT GetIDsOfNames(std::string_view name, DISPID* id) override {
    // Open and ActiveConnection answer to ids of their own. Every other name is resolved by
    // sql::RecordSet's table, even while no record set exists.
    if (EqualsNoCase(name, "Open")) {
      *id = kOpen;
      return S_OK;
    }
    if (EqualsNoCase(name, "ActiveConnection")) {
      *id = kActiveConnection;
      return S_OK;
    }
    return sql::RecordSet::DispatchMembers().IdOfName(name, id);
  }

  HRESULT Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep, LCID lcid) override {
    return note_.Report(Call(id, flags, args, result, excep, lcid), "ADODB.Recordset", excep);
  }

 private:
  static constexpr DISPID kOpen = 1000;
  static constexpr DISPID kActiveConnection = 1001;
  // This must match State's id in sql::RecordSet's table, so that a closed Recordset can still
  // answer State with 0.
  static constexpr DISPID kState = 11;  // sql::RecordSet's State

  HRESULT Call(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
               ExcepInfo* excep, LCID lcid) {
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (id == kOpen) {
      if (put || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
      // Only the source and connection are read; up to three more arguments are accepted and
      // ignored.
      if (args.empty() || args.size() > 5) return DISP_E_BADPARAMCOUNT;
      return Open(args[0].Deref(),
                  args.size() > 1 ? args[1].Deref() : Variant::Missing());
    }
    if (id == kActiveConnection) {
      if (put) {
        if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
        // The connection can be changed only while the record set is closed.
        if (IsOpen()) return kObjectOpen;
        activeConnection_ = args[0].Deref();
        return S_OK;
      }
      if (!args.empty()) return DISP_E_BADPARAMCOUNT;
      if (result != nullptr) *result = activeConnection_;
      return S_OK;
    }
    // While closed, State reads 0. Any other id in the record set's table fails with
    // TVX_E_SQL_OBJECT_CLOSED, and an unknown id fails with DISP_E_MEMBERNOTFOUND.
    if (!IsOpen()) {
      if (id == kState && !put && args.empty()) {
        if (result != nullptr) *result = Variant::I4(0);
        return S_OK;
      }
      if (sql::RecordSet::DispatchMembers().Find(id) == nullptr) return DISP_E_MEMBERNOTFOUND;
      return TVX_E_SQL_OBJECT_CLOSED;
    }
    // rs("name") arrives as the default member with an argument. The fields collection is fetched
    // as the record set's default value, and its own default member is called with the same
    // arguments.
    if (id == DISPID_VALUE && !put && !args.empty()) {
      Variant fields;
      RETURN_IF_FAILED(rows_->Invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, {}, &fields, excep, lcid));
      return fields.dispatch()->Invoke(DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args,
                                       result, excep, lcid);
    }
    return rows_->Invoke(id, flags, args, result, excep, lcid);
  }

  bool IsOpen() {
    // A Recordset that is not yet opened, or that came from a command without rows, has no rows_
    // and counts as closed.
    if (!rows_) return false;
    int32_t state = 0;
    return rows_->get_State(&state).succeeded() && state == 1;
  }

  HRESULT Open(const Variant& source, const Variant& connectionArg) {
    if (IsOpen()) return kObjectOpen;
    Variant text;
    RETURN_IF_FAILED(ChangeType(source, VT_BSTR, &text));
    // An explicit connection argument takes precedence over ActiveConnection. Whichever is used is
    // stored in activeConnection_ once a database is found.
    const Variant connection = connectionArg.IsMissing() ? activeConnection_ : connectionArg;
    sql::SqlConnection* db = nullptr;
    if (connection.IsObject()) {
      Ref<IAdoConnection> ado = QueryAs<IAdoConnection>(connection.unknown(), IID_IAdoConnection);
      if (!ado) return note_.Fail(kWrongArguments, kWrongArgumentsText);
      db = ado->connection();
      if (db == nullptr) return TVX_E_SQL_OBJECT_CLOSED;
    } else if (connection.IsText()) {
      // A connection owned from an earlier string Open is released before the new one is opened.
      own_.reset();
      sql::ProviderError error;
      // A connection opened from a string is owned here until the Recordset dies or another string
      // Open replaces it.
      const HRESULT hr = sql::OpenConnection(connection.text(), &own_, &error);
      if (hr.failed()) return note_.Fail(hr, error.description);
      db = own_.get();
    } else {
      return note_.Fail(kWrongArguments, kWrongArgumentsText);
    }
    activeConnection_ = connection;
    Ref<sql::RecordSet> rows;
    // rows_ is replaced only when the command succeeds, so a failed Open leaves it as it was.
    const HRESULT hr = sql::ExecuteToRecordSet(*db, text.text(), &rows);
    if (hr.failed()) return note_.Fail(hr, db->lastError().description);
    rows_ = std::move(rows);
    return S_OK;
  }

  Ref<sql::RecordSet> rows_;                // null until opened, and for a command's empty result
  Variant activeConnection_;                // the connection object or string
  std::unique_ptr<sql::SqlConnection> own_; // opened from a string given to Open
  ErrorNote note_;
};

Ref<IDispatch> MakeRecordset(Ref<sql::RecordSet> rows) {
  return MakeRef<Recordset>(std::move(rows));
}

}  // namespace

void RegisterAdo(ClassRegistry& registry) {
  // Each creation under these names makes a new object. A new Recordset starts without rows and is
  // therefore closed.
  registry.Register("ADODB.Connection", [](Ref<IDispatch>* out) {
    *out = MakeRef<Connection>();
    return S_OK;
  });
  registry.Register("ADODB.Recordset", [](Ref<IDispatch>* out) {
    *out = MakeRecordset(nullptr);
    return S_OK;
  });
}

}  // namespace tavrix
