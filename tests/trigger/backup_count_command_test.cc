// The controller's backup-count commands reach the insert-table action of the
// tree by its identifier path, and only an insert-table action.
#include <fstream>

#include "controller/controller_commands.h"
#include "trigger/insert_table_fixture.h"

namespace tavrix::trigger_test {
namespace {

class BackupCountCommandTest : public InsertTableFixture {
 protected:
  void SetUp() override {
    // The base SetUp runs first. connectionString_ must be set before Sql, which opens
    // ConnectionString(), and before Insert, which embeds it in the action. The empty rows.db file
    // gives SQLite a file at that path before the table is created.
    InsertTableFixture::SetUp();
    const std::string database = (dir_ / "rows.db").string();
    std::ofstream touch(database);
    connectionString_ = "Provider=SQLite;Data Source=" + database;
    Sql("CREATE TABLE rows (id INTEGER PRIMARY KEY AUTOINCREMENT, ctrl TEXT NOT NULL, "
        "seq INTEGER NOT NULL)");
  }
  // The command's output variant is discarded; only the HRESULT is checked.
  static HRESULT Exec(CTavrixController& c, const std::string& command, const Variant& parameter) {
    Variant out;
    return ExecuteControllerCommand(c, &command, parameter, &out);
  }
};

TEST_F(BackupCountCommandTest, TheCommandsCountTheNamedActionsBackupFiles) {
  sql::FaultInjector faults;
  // The Down plan refuses every open. Installed as the connection factory, it makes the action's
  // insert fail, so the row goes to a backup file; TearDown removes the factory again.
  faults.SetPlan(Down());
  CTavrixUserDefineTableMan::SetConnectionFactoryForTesting(&faults);
  TriggerProject p;
  // One cycle, one row: it goes to a backup file.
  TriggerController a{"A", {{"Seq", "counter"}, {"Out", "out"}},
                      Insert("A_") + PutValue("Out", "1")};
  // A very large sampling rate keeps A at its first cycle, so exactly one backup file appears.
  a.samplingRate = 600000;
  p.controllers = {a};
  ASSERT_EQ(Start(p), S_OK);
  ASSERT_EQ(InitResult("A"), 1);
  ASSERT_TRUE(WaitFor([&] { return BackupFiles().size() == 1; }));
  Ref<CTavrixController> c = Controller("A");

  // The parameter is an action's identifier path. "insA_" is the insert action with description
  // "ins" and id "A_". "put1" names an action that is not an insert, and "insB_" names none; both
  // give E_INVALIDARG and log nothing.
  struct Row {
    const char* command;
    Variant parameter;
    HRESULT result;
    const char* line;  // logged by the action; null: none
  } rows[] = {
      {"$TVX_INIT_BACKUP_COUNT$", Variant::Text("insA_"), S_OK, nullptr},
      {"$TVX_DECREMENT_BACKUP_COUNT$", Variant::Text("insA_"), S_OK,
       "CInsertTableActionObject[A\\ins(A_)] : DecrementBackupCount : Backup file count is 0."},
      {"$TVX_RESET_BACKUP_COUNT$", Variant::Text("insA_"), S_OK,
       "CInsertTableActionObject[A\\ins(A_)] : ResetBackupCount : Backup file count is 0."},
      {"$TVX_RESET_BACKUP_COUNT$", Variant::Text("put1"), E_INVALIDARG, nullptr},  // no insert
      {"$TVX_RESET_BACKUP_COUNT$", Variant::Text("insB_"), E_INVALIDARG, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(Exec(*c, row.command, row.parameter), row.result);
    if (row.line) {
      EXPECT_EQ(CountOf(row.line), 1);
    }
  }
}

}  // namespace
}  // namespace tavrix::trigger_test
