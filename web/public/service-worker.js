// Keeps images fetched through the image proxy so that previews stay quick
// across restarts. Every other request goes to the network untouched.
const CACHE_NAME = "desktop-image-cache-v1";
const MAX_ENTRIES = 300;
const IMAGE_PROXY_ORIGIN = "https://images.tavrenlok.com";

self.addEventListener("install", () => {
  self.skipWaiting();
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

async function trimCache(cache) {
  const keys = await cache.keys();
  const excess = keys.length - MAX_ENTRIES;
  for (let i = 0; i < excess; i += 1) {
    await cache.delete(keys[i]);
  }
}

function worthStoring(response) {
  if (response.type === "opaque") return true;
  const type = response.headers.get("content-type") || "";
  return response.ok && type.startsWith("image/");
}

async function cacheFirst(request) {
  const cache = await caches.open(CACHE_NAME);
  const cached = await cache.match(request);
  if (cached) return cached;
  const response = await fetch(request);
  if (worthStoring(response)) {
    try {
      await cache.put(request, response.clone());
      await trimCache(cache);
    } catch (error) {
      console.error("Image cache store failed", error);
    }
  }
  return response;
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  let origin;
  try {
    origin = new URL(request.url).origin;
  } catch {
    return;
  }
  if (origin !== IMAGE_PROXY_ORIGIN) return;
  event.respondWith(cacheFirst(request));
});
