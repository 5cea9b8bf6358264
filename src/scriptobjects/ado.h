// ADODB.Connection and ADODB.Recordset: the common members of the database
// objects, on the connections of src/sql (SQLite natively, other databases
// through ODBC; connection_string.h says which string goes where).
//
//   Set cn = CreateObject("ADODB.Connection")
//   cn.Open "Provider=SQLite;Data Source=/var/lib/plant/batches.db"
//   cn.Execute "update batch set done = 1 where id = 7", n    ' n: rows changed
//   Set rs = cn.Execute("select id, name from batch")
//   Do Until rs.EOF
//     WScript.Echo rs("id"), rs.Fields("name").Value, rs(1)
//     rs.MoveNext
//   Loop
//   rs.Close : cn.Close
//
// Connection: ConnectionString (default member; read and written while
// closed), Open([connectionString [, userId [, password]]]) (userId and
// password join the string as "User ID" and "Password"), Execute(sql
// [, recordsAffected]) giving a Recordset (a closed one for a command that
// returns no rows), Close, State (0 closed, 1 open).
//
// Recordset: Open(sql [, activeConnection]) where the connection is an open
// ADODB.Connection or a connection string (the record set then opens a
// connection of its own), ActiveConnection, and once open the members of the
// record set of src/sql/record_set.h (Fields, EOF, BOF, MoveNext, MoveFirst,
// RecordCount, Close, State ...). rs("name") and rs(0) are rs.Fields.Item(...),
// whose default member is Value. The rows are read when the record set opens.
//
// Errors reach the script with their text: what the database said for a
// failing open or command ("[SQLite] near \"selec\": syntax error"), 3704
// "Operation is not allowed when the object is closed.", 3705 "Operation is
// not allowed when the object is open.", 3021 for a move or a field read past
// either end. Each object is used by one thread at a time, as any script
// object.
#pragma once
