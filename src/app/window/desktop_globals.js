window.__QORV_DESKTOP__ = Object.freeze({ platform: "{}", commit: {}, theme: "{}" });
