#!/usr/bin/python3
"""SMTP sink for the mail tests.

Every accepted message N (from 1) leaves, in the output folder:
  N.eml      the raw message as received
  N.html     the decoded text/html part
  N.partK    the decoded payload of part K (from 1)
  N.txt      a summary, written last: "key: value" lines
auth.log holds one "user password result" line per login attempt, refused.log one line per refused
recipient, ehlo.log one line per EHLO (a client says it again after STARTTLS), tls.log one line per message: "tls" when it came over STARTTLS, else "plain"; "ready" appears
once the sink listens.
"""

import argparse
import email
import email.policy
import os
import signal
import ssl
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def write_atomically(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def append_line(path, line):
    with open(path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def summarise(raw, base):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    lines = [
        "content-type: " + message.get_content_type(),
        "type-param: " + (message.get_param("type") or "-"),
        "mime-version: " + str(message.get("MIME-Version", "-")),
        "subject: " + str(message.get("Subject", "")),
    ]
    sender = message["From"].addresses[0] if message["From"] else None
    if sender is not None:
        lines.append("from-name: " + sender.display_name)
        lines.append("from-address: " + sender.addr_spec)
    for address in (message["To"].addresses if message["To"] else ()):
        lines.append("to: " + address.addr_spec)
    parts = list(message.iter_parts()) if message.is_multipart() else []
    for index, part in enumerate(parts, start=1):
        payload = part.get_payload(decode=True) or b""
        write_atomically(f"{base}.part{index}", payload)
        if part.get_content_type() == "text/html":
            write_atomically(f"{base}.html", payload)
        fields = [
            part.get_content_type(),
            part.get_content_charset() or "-",
            str(part.get("Content-ID", "-")).strip(),
            part.get_content_disposition() or "-",
            part.get_filename() or "-",
        ]
        lines.append("part: " + "|".join(fields))
    return lines


class Sink:
    def __init__(self, folder, refuse):
        self.folder = folder
        self.refuse = refuse
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        append_line(os.path.join(self.folder, "ehlo.log"), hostname)
        session.host_name = hostname
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse and self.refuse in address:
            append_line(os.path.join(self.folder, "refused.log"), address)
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        raw = envelope.original_content
        write_atomically(base + ".eml", raw)
        append_line(os.path.join(self.folder, "tls.log"), "tls" if session.ssl is not None else "plain")
        lines = ["mail-from: " + envelope.mail_from]
        lines += ["rcpt-to: " + address for address in envelope.rcpt_tos]
        try:
            lines += summarise(raw, base)
        except Exception as error:  # the test reads the failure from the summary
            lines.append("error: " + repr(error))
        write_atomically(base + ".txt", ("\n".join(lines) + "\n").encode("utf-8"))
        return "250 Message accepted"


def make_authenticator(folder, expected_user, expected_password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        user = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        success = user == expected_user and password == expected_password
        append_line(os.path.join(folder, "auth.log"), f"{user} {password} {'ok' if success else 'refused'}")
        return AuthResult(success=success, handled=False)

    return authenticate


def main():
    # aiosmtpd itself still sets the attribute it deprecates on every successful login.
    warnings.filterwarnings("ignore", message="Session.login_data is deprecated")
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--auth", help="USER:PASSWORD; offer AUTH and accept only these credentials")
    parser.add_argument("--refuse", help="refuse every recipient containing this text with 550")
    parser.add_argument("--tls-cert", help="offer STARTTLS with this PEM certificate (and --tls-key)")
    parser.add_argument("--tls-key")
    args = parser.parse_args()

    options = {}
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        options["tls_context"] = context
    if args.auth:
        user, _, password = args.auth.partition(":")
        options["authenticator"] = make_authenticator(args.dir, user, password)
        # With TLS, AUTH is offered only once the connection is encrypted, as real servers do.
        options["auth_require_tls"] = bool(args.tls_cert)

    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    controller = Controller(Sink(args.dir, args.refuse), hostname="127.0.0.1", port=args.port, **options)
    controller.start()
    write_atomically(os.path.join(args.dir, "ready"), b"")
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


if __name__ == "__main__":
    main()
