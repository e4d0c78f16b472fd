#!/usr/bin/env python3
"""Makes a small demo collection and runs a catalogue build over it."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.exit(subprocess.call([os.path.join(ROOT, "build", "morvdbb")]))
