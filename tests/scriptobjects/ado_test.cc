// ADODB.Connection and ADODB.Recordset through scripts, on a SQLite database
// in a temporary folder: opening, commands and their counts, walking rows,
// the shortcuts to fields, and the errors with the database's own text.
#include <string>

#include "scriptobjects/temp_folder.h"
#include "vbscript/script_fixture.h"

namespace tavrix::vbs::testing {
namespace {

// Every script starts (on its first line) with cs, the connection string of
// plant.db (three batches), and cn, a connection to it that is not yet open.
class AdoTest : public ::testing::Test {
 protected:
  // SetUp runs before each test body with that test's own tmp_, so every test starts from plant.db
  // holding exactly three batches: 1 mix 2.5, 2 fill with a null weight, and 3 pack 7. The
  // Create=True added to cs lets this first Open make the file, which the "a database file that is
  // not there" case shows plain cs would not do.
  void SetUp() override {
    // The rows outlive this script because they sit in the file under tmp_, not in cn. Each later
    // Run makes a fresh cn that starts closed.
    const Outcome o = Run(
        "cn.Open cs & \";Create=True\"\n"
        "cn.Execute \"create table batch (id integer primary key, name text, weight real)\"\n"
        "cn.Execute \"insert into batch values (1, 'mix', 2.5), (2, 'fill', null), "
        "(3, 'pack', 7)\"\n");
    // A fatal failure here keeps the test body from running, so no table case meets a missing or
    // half-built table. Describe adds the outcome's details to the message.
    ASSERT_EQ(o.error, 0) << Describe(o);
  }

  Outcome Run(const std::string& script) {
    return RunScript(
        "cs = \"Provider=SQLite;Data Source=\" & Env.Dir & \"/plant.db\" : "
        "Set cn = CreateObject(\"ADODB.Connection\") : " + script,
        "Env", tmp_.env());
  }

  // Each case runs as its own script against the same plant.db, in table order. A case that
  // changes rows changes what later cases in that table see. Output and error number are always
  // compared, but the line only when an error is expected.
  void RunAdoTable(std::span<const Case> cases) {
    for (const Case& c : cases) {
      // Adds the case's name to any failure reported in this iteration, so a failing row can be
      // told from the others.
      SCOPED_TRACE(c.name);
      const Outcome o = Run(c.script);
      EXPECT_EQ(o.output, c.output) << Describe(o);
      EXPECT_EQ(o.error, c.error) << Describe(o);
      if (c.error != 0) {
        EXPECT_EQ(o.line, c.line) << Describe(o);
      }
    }
  }

  // Holds the folder for one test; SetUp writes plant.db into it, and every Run passes it on
  // through tmp_.env().
  TempFolder tmp_;
};

// In the third case the update touches ids 2 and 3, so n is 2, and the delete touches id 3, so m
// is 1. Execute still hands back a Recordset for such a statement, but a closed one with State 0.
// The error rows give 3705 for opening an open connection and 3704 for using or closing a closed
// one.
TEST_F(AdoTest, ConnectionsAndCommands) {
  static const Case kCases[] = {
      {"state, and the connection string as the default member",
       "WScript.Echo TypeName(cn), cn.State\ncn.Open cs\nWScript.Echo cn.State, cn = cs\n"
       "cn.Close\nWScript.Echo cn.State\n",
       "Connection 0\n1 True\n0\n"},
      {"the string set first, Open without one",
       "cn.ConnectionString = cs\ncn.Open\n"
       "WScript.Echo cn.Execute(\"select count(*) from batch\")(0)\n",
       "3\n"},
      {"rows changed by a command, and the closed record set it gives",
       "cn.Open cs\ncn.Execute \"update batch set weight = 1 where id > 1\", n\n"
       "Set r = cn.Execute(\"delete from batch where id = 3\", m)\n"
       "WScript.Echo n, m, TypeName(r), r.State\n",
       "2 1 Recordset 0\n"},
      {"Execute on a closed connection",
       "On Error Resume Next\ncn.Execute \"select 1\"\nWScript.Echo Err.Number, Err.Description\n",
       "3704 Operation is not allowed when the object is closed.\n"},
      {"Open twice", "cn.Open cs\ncn.Open cs\n", "", 3705, 2},
      {"Close twice", "cn.Open cs\ncn.Close\ncn.Close\n", "", 3704, 3},
      {"SQL the database refuses: its own words",
       "cn.Open cs\nOn Error Resume Next\ncn.Execute \"selec * from batch\"\n"
       "WScript.Echo Err.Number <> 0, InStr(Err.Description, \"syntax error\") > 0, "
       "Left(Err.Description, 8)\n",
       "True True [SQLite]\n"},
      {"a database file that is not there",
       "On Error Resume Next\ncn.Open \"Provider=SQLite;Data Source=\" & Env.Dir & \"/none.db\"\n"
       "WScript.Echo Err.Number <> 0, Len(Err.Description) > 0, cn.State\n",
       "True True 0\n"},
      {"a provider nobody has",
       "On Error Resume Next\ncn.Open \"Provider=Nothing.Here;Data Source=x\"\n"
       "WScript.Echo Err.Number <> 0, Err.Description <> \"\"\n",
       "True True\n"},
  };
  RunAdoTable(kCases);
}

// In the first case the null weight of batch 2 prints as nothing, giving "2:fill:".
// Fields("WEIGHT") finds the column weight whatever the letter case. After MoveFirst the set is
// back on batch 1. Past the last row, moving on or reading a field is 3021.
TEST_F(AdoTest, RecordSets) {
  static const Case kCases[] = {
      {"walking the rows; rs(name), rs(index) and Fields",
       "cn.Open cs\nSet rs = cn.Execute(\"select id, name, weight from batch order by id\")\n"
       "WScript.Echo rs.BOF, rs.EOF, rs.Fields.Count, rs.Fields(1).Name\n"
       "Do Until rs.EOF\n"
       "  WScript.Echo rs(\"id\") & \":\" & rs(1) & \":\" & rs.Fields(\"WEIGHT\").Value\n"
       "  rs.MoveNext\n"
       "Loop\n"
       "rs.MoveFirst\nWScript.Echo rs(\"name\"), rs.Fields.Item(0).Value\n",
       "False False 3 name\n1:mix:2.5\n2:fill:\n3:pack:7\nmix 1\n"},
      {"a field is its value",
       "cn.Open cs\nSet rs = cn.Execute(\"select name from batch where id = 3\")\n"
       "x = rs(\"name\")\n"
       "Set w = cn.Execute(\"select weight from batch where id = 2\")\n"
       "WScript.Echo TypeName(x), x, IsNull(w(0))\n",
       "String pack True\n"},
      {"no rows: EOF and BOF at once",
       "cn.Open cs\nSet rs = cn.Execute(\"select * from batch where id > 9\")\n"
       "WScript.Echo rs.EOF, rs.BOF\n",
       "True True\n"},
      {"Recordset.Open on a connection object",
       "cn.Open cs\nSet rs = CreateObject(\"ADODB.Recordset\")\nWScript.Echo rs.State\n"
       "rs.Open \"select name from batch where id = 2\", cn\n"
       "WScript.Echo TypeName(rs), rs.State, rs(0), rs.ActiveConnection Is cn\n",
       "0\nRecordset 1 fill True\n"},
      {"Recordset.Open on a connection string, or on ActiveConnection",
       "Set rs = CreateObject(\"ADODB.Recordset\")\nrs.Open \"select count(*) from batch\", cs\n"
       "WScript.Echo rs(0)\nrs.Close\ncn.Open cs\nSet rs.ActiveConnection = cn\n"
       "rs.Open \"select max(id) from batch\"\nWScript.Echo rs(0)\n",
       "3\n3\n"},
      {"a closed record set",
       "cn.Open cs\nSet rs = cn.Execute(\"select id from batch\")\nrs.Close\n"
       "WScript.Echo rs.State\nOn Error Resume Next\nx = rs.EOF\n"
       "WScript.Echo Err.Number, Err.Description\n",
       "0\n3704 Operation is not allowed when the object is closed.\n"},
      {"a record set not yet open", "Set rs = CreateObject(\"ADODB.Recordset\")\nrs.MoveNext\n",
       "", 3704, 2},
      {"opening an open record set",
       "cn.Open cs\nSet rs = CreateObject(\"ADODB.Recordset\")\nrs.Open \"select 1\", cn\n"
       "rs.Open \"select 1\", cn\n",
       "", 3705, 4},
      {"moving past the end",
       "cn.Open cs\nSet rs = cn.Execute(\"select id from batch where id = 1\")\nrs.MoveNext\n"
       "On Error Resume Next\nrs.MoveNext\nWScript.Echo Err.Number, Err.Description\n",
       "3021 Either BOF or EOF is True, or the current record has been deleted.\n"},
      {"reading a field at EOF",
       "cn.Open cs\nSet rs = cn.Execute(\"select id from batch where id > 9\")\nx = rs(\"id\")\n",
       "", 3021, 3},
      {"a closed connection for Recordset.Open",
       "Set rs = CreateObject(\"ADODB.Recordset\")\nrs.Open \"select 1\", cn\n", "", 3704, 2},
      {"SQL the database refuses in Recordset.Open",
       "Set rs = CreateObject(\"ADODB.Recordset\")\nOn Error Resume Next\n"
       "rs.Open \"select * from nothing_here\", cs\n"
       "WScript.Echo InStr(Err.Description, \"nothing_here\") > 0, rs.State\n",
       "True 0\n"},
  };
  RunAdoTable(kCases);
}

}  // namespace
}  // namespace tavrix::vbs::testing
