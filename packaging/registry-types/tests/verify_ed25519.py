#!/usr/bin/env python3
"""Checks one Ed25519 signature with an implementation independent of ours.

Usage: verify_ed25519.py PUBLIC_KEY_HEX MESSAGE_HEX SIGNATURE_HEX
Exit status 0 when the signature verifies and 10 when it does not; any other status
(bad input, missing package) means no answer.
"""
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

REFUSED = 10


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(argv[1]))
    try:
        key.verify(bytes.fromhex(argv[3]), bytes.fromhex(argv[2]))
    except InvalidSignature:
        return REFUSED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
