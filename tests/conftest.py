"""Shared fixtures and helpers for the compiler's tests."""
