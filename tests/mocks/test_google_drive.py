"""The Drive of the Google stand-in, spoken to over real HTTP: it keeps its
files, pages its listings, checks tokens and scopes, and refuses malformed
calls as the service does."""

import hashlib
import json
import pathlib
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import google_drive  # noqa: E402
import mock_server  # noqa: E402

TOKEN = "tok-full"
READONLY = "tok-read"


class DriveTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="drive-mock-test-")
        self.server = mock_server.MockHTTPServer(0, None)
        self.server.data_dir = pathlib.Path(self.scratch.name)
        self.drive = google_drive.register_drive(self.server)
        threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.command({"cmd": "drive_grant", "token": TOKEN, "scope": "https://x/auth/drive.file"})
        self.command({"cmd": "drive_grant", "token": READONLY, "scope": "https://x/auth/drive.readonly"})
        self.next_id = 0

    def tearDown(self):
        self.server.stopping.set()
        self.server.shutdown()
        self.server.server_close()
        self.scratch.cleanup()

    def command(self, cmd):
        result = mock_server.run_command(self.server, cmd)
        self.assertTrue(result["ok"], result)
        return result

    def http(self, url, data=None, token=TOKEN, headers=None, content_type="application/json-rpc"):
        request = urllib.request.Request(url, data=data, method="POST" if data is not None else "GET")
        if token:
            request.add_header("Authorization", "Bearer " + token)
        if data is not None:
            request.add_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            request.add_header(k, v)
        try:
            with urllib.request.urlopen(request) as response:
                return response.status, response.read(), response.headers
        except urllib.error.HTTPError as e:
            return e.code, e.read(), e.headers

    def call(self, method, params=None, token=TOKEN):
        self.next_id += 1
        body = {"jsonrpc": "2.0", "apiVersion": "v2", "id": "gtl_%d" % self.next_id, "method": method}
        if params is not None:
            body["params"] = params
        status, data, _ = self.http(self.base + "/rpc", json.dumps(body).encode(), token=token)
        reply = json.loads(data)
        if status != 401:  # a refused token answers for the request, not the call
            self.assertEqual(reply["id"], body["id"])
        return status, reply

    def result(self, method, params=None):
        status, reply = self.call(method, params)
        self.assertEqual(status, 200, reply)
        return reply["result"]

    def test_folders_files_and_deletes(self):
        folder = self.result("drive.files.insert", {"resource": {"title": "Reports",
                                                                 "mimeType": google_drive.FOLDER}})
        self.assertEqual(folder["kind"], "drive#file")
        self.assertEqual([p["id"] for p in folder["parents"]], [google_drive.ROOT])
        self.assertTrue(folder["parents"][0]["isRoot"])
        self.assertNotIn("downloadUrl", folder)
        doc = self.result("drive.files.insert", {"resource": {"title": "notes", "parents": [{"id": folder["id"]}]}})
        self.assertEqual(doc["fileSize"], "0")
        listed = self.result("drive.children.list", {"folderId": folder["id"]})
        self.assertEqual(listed["kind"], "drive#childList")
        self.assertEqual([i["id"] for i in listed["items"]], [doc["id"]])
        self.assertEqual(listed["items"][0]["kind"], "drive#childReference")
        self.assertEqual(self.result("drive.files.get", {"fileId": doc["id"]})["title"], "notes")

        patched = self.result("drive.files.patch", {"fileId": doc["id"], "resource": {"title": "renamed"}})
        self.assertEqual(patched["title"], "renamed")
        self.assertNotEqual(patched["etag"], doc["etag"])

        # A folder takes its children with it.
        self.assertEqual(self.result("drive.files.delete", {"fileId": folder["id"]}), {})
        for fid in (folder["id"], doc["id"]):
            status, reply = self.call("drive.files.get", {"fileId": fid})
            self.assertEqual(status, 404)
            self.assertEqual(reply["error"]["code"], 404)
            self.assertEqual(reply["error"]["data"][0]["reason"], "notFound")

    def test_listings_come_in_pages(self):
        folder = self.command({"cmd": "drive_seed", "folders": ["Many"]})["ids"][0]
        seeded = self.command({"cmd": "drive_seed", "parent": folder, "count": 250, "prefix": "f"})["ids"]
        seen, token, pages = [], None, 0
        while True:
            params = {"folderId": folder, "maxResults": 100}
            if token:
                params["pageToken"] = token
            page = self.result("drive.children.list", params)
            pages += 1
            seen += [i["id"] for i in page["items"]]
            token = page.get("nextPageToken")
            if not token:
                break
        self.assertEqual(pages, 3)
        self.assertEqual(seen, seeded)
        # A page token belongs to its listing.
        first = self.result("drive.children.list", {"folderId": folder, "maxResults": 10})
        status, reply = self.call("drive.children.list", {"folderId": "root", "pageToken": first["nextPageToken"]})
        self.assertEqual((status, reply["error"]["message"]), (400, "Invalid Value"))
        for bad in (0, 1001, "many", True):
            status, _ = self.call("drive.children.list", {"folderId": folder, "maxResults": bad})
            self.assertEqual(status, 400, bad)

    def test_refuses_what_the_service_refuses(self):
        cases = [
            ("drive.files.get", {}, 400, "Required parameter: fileId"),
            ("drive.files.get", {"fileId": "nope"}, 404, "File not found: nope"),
            ("drive.files.insert", {}, 400, "Required parameter: resource"),
            ("drive.files.insert", {"resource": {"title": 5}}, 400, "Invalid Value"),
            ("drive.files.insert", {"resource": {"parents": [{"id": "nope"}]}}, 404, "File not found: nope"),
            ("drive.files.delete", {"fileId": "root"}, 403, "The root folder cannot be deleted"),
            ("drive.files.emptyTrash", {}, 404, "Method not found: drive.files.emptyTrash"),
        ]
        for method, params, status, message in cases:
            got, reply = self.call(method, params)
            self.assertEqual((got, reply["error"]["message"]), (status, message), method)
        # A file is no parent.
        plain = self.command({"cmd": "drive_seed", "count": 1})["ids"][0]
        status, reply = self.call("drive.files.insert", {"resource": {"parents": [{"id": plain}]}})
        self.assertEqual(status, 400)
        # The envelope: JSON-RPC content type, version 2.0, API version v2.
        status, _, _ = self.http(self.base + "/rpc", b"{}", content_type="application/json")
        self.assertEqual(status, 400)
        for broken in ({"jsonrpc": "1.0", "apiVersion": "v2", "id": "a", "method": "drive.files.get"},
                       {"jsonrpc": "2.0", "apiVersion": "v3", "id": "a", "method": "drive.files.get"},
                       {"jsonrpc": "2.0", "apiVersion": "v2", "method": "drive.files.get"}):
            status, data, _ = self.http(self.base + "/rpc", json.dumps(broken).encode())
            self.assertEqual((status, json.loads(data)["error"]["message"]), (400, "Invalid Request"))
        status, _, _ = self.http(self.base + "/rpc", b"{not json")
        self.assertEqual(status, 400)

    def test_tokens_and_scopes(self):
        for token in (None, "unknown"):
            status, data, headers = self.http(self.base + "/rpc", b"{}", token=token)
            self.assertEqual(status, 401)
            self.assertEqual(json.loads(data)["error"]["message"], "Invalid Credentials")
            self.assertIn("Bearer", headers["WWW-Authenticate"])
        # The read-only scope reads and may not write.
        status, _ = self.call("drive.children.list", {"folderId": "root"}, token=READONLY)
        self.assertEqual(status, 200)
        status, reply = self.call("drive.files.insert", {"resource": {"title": "x"}}, token=READONLY)
        self.assertEqual((status, reply["error"]["data"][0]["reason"]), (403, "insufficientPermissions"))
        # Expired tokens stop working; a new grant works.
        self.command({"cmd": "drive_expire_tokens"})
        status, _ = self.call("drive.files.get", {"fileId": "root"})
        self.assertEqual(status, 401)
        self.command({"cmd": "drive_grant", "token": "tok-2", "scope": "https://x/auth/drive.file"})
        status, _ = self.call("drive.files.get", {"fileId": "root"}, token="tok-2")
        self.assertEqual(status, 200)

    def test_batches(self):
        plain = self.command({"cmd": "drive_seed", "files": [{"title": "a.txt", "text": "hello"}]})["ids"][0]
        calls = [{"jsonrpc": "2.0", "apiVersion": "v2", "id": "gtl_1", "method": "drive.files.get",
                  "params": {"fileId": plain}},
                 {"jsonrpc": "2.0", "apiVersion": "v2", "id": "gtl_2", "method": "drive.files.get",
                  "params": {"fileId": "nope"}}]
        status, data, _ = self.http(self.base + "/rpc", json.dumps(calls).encode())
        self.assertEqual(status, 200)
        answers = json.loads(data)
        self.assertEqual([a["id"] for a in answers], ["gtl_1", "gtl_2"])
        self.assertEqual(answers[0]["result"]["title"], "a.txt")
        self.assertEqual(answers[1]["error"]["code"], 404)
        calls[1]["id"] = "gtl_1"
        status, _, _ = self.http(self.base + "/rpc", json.dumps(calls).encode())
        self.assertEqual(status, 400)

    def test_downloads_and_exports(self):
        ids = self.command({"cmd": "drive_seed", "files": [
            {"title": "data.bin", "text": "0123456789"},
            {"title": "Plan", "mimeType": "application/vnd.google-apps.document"}]})["ids"]
        data_file = self.result("drive.files.get", {"fileId": ids[0]})
        self.assertEqual(data_file["md5Checksum"], hashlib.md5(b"0123456789").hexdigest())
        status, body, headers = self.http(data_file["downloadUrl"])
        self.assertEqual((status, body), (200, b"0123456789"))
        status, _, _ = self.http(data_file["downloadUrl"], headers={"If-None-Match": headers["ETag"]})
        self.assertEqual(status, 304)
        status, _, _ = self.http(data_file["downloadUrl"], token=None)
        self.assertEqual(status, 401)
        described = self.command({"cmd": "drive_file", "id": ids[0]})
        self.assertEqual(described["sha256"], hashlib.sha256(b"0123456789").hexdigest())

        doc = self.result("drive.files.get", {"fileId": ids[1]})
        self.assertNotIn("downloadUrl", doc)
        status, body, headers = self.http(doc["exportLinks"]["application/pdf"])
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"%PDF-"))
        self.assertEqual(headers["Content-Type"], "application/pdf")
        status, _, _ = self.http(doc["exportLinks"]["application/pdf"].replace("pdf", "zip"))
        self.assertEqual(status, 400)
        status, _, _ = self.http(self.base + "/drive/content/" + ids[1])
        self.assertEqual(status, 400)

    def test_uploads_make_files(self):
        call = {"jsonrpc": "2.0", "apiVersion": "v2", "id": "gtl_9", "method": "drive.files.insert",
                "params": {"resource": {"title": "up.bin"}}}
        self.drive.upload_started(call, "https://x/auth/drive.file")
        with self.assertRaises(google_drive.RPCError):
            self.drive.upload_started(call, "https://x/auth/drive.readonly")
        with self.assertRaises(google_drive.RPCError):
            self.drive.upload_started(dict(call, method="drive.files.get"), "https://x/auth/drive.file")
        staged = self.server.data_dir / "staged"
        staged.write_bytes(b"x" * 1000)
        reply = self.drive.upload_finished(call, staged, "application/octet-stream")
        self.assertEqual(reply["id"], "gtl_9")
        created = reply["result"]
        self.assertEqual((created["title"], created["fileSize"]), ("up.bin", "1000"))
        self.assertEqual(self.command({"cmd": "drive_find", "title": "up.bin"})["ids"], [created["id"]])
        self.assertFalse(staged.exists())


if __name__ == "__main__":
    unittest.main()
