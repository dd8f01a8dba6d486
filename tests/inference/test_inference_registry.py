"""The backend registry: an ordered list of backends filled and read through awaitables."""
import asyncio
import gc
import threading

import pytest

from vorn_agent._vorn_agent import inference

BackendRegistry, LocalOllamaBackend, LocalVllmBackend = (inference.BackendRegistry, inference.LocalOllamaBackend,
                                                         inference.LocalVllmBackend)


@pytest.mark.asyncio
async def test_entries_keep_registration_order_and_their_backends():
    registry = BackendRegistry()
    assert await registry.names() == [] and await registry.len() == 0
    ollama = LocalOllamaBackend("http://a:1", "m")
    assert await registry.register_ollama(ollama) is None
    assert await registry.register_vllm(backend=LocalVllmBackend("http://b:2", "m")) is None
    await registry.register_ollama(ollama)
    await registry.register_ollama(LocalOllamaBackend("http://elsewhere:3", "other"))
    del ollama
    gc.collect()
    names = await registry.names()
    assert names == ["ollama-local", "vllm-local", "ollama-local", "ollama-local"]
    assert names is not await registry.names()
    assert await registry.len() == 4


@pytest.mark.asyncio
async def test_registrations_started_together_all_land():
    registry = BackendRegistry()
    backend = LocalOllamaBackend("http://a:1", "m")
    pending = [registry.register_ollama(backend) for _ in range(10)]
    await asyncio.gather(*pending)
    assert await registry.len() == 10


def test_registrations_from_several_loops_land_in_one_list():
    registry = BackendRegistry()
    backend = LocalVllmBackend("http://a:1", "m")

    def register_many():
        async def many():
            await asyncio.gather(*[registry.register_vllm(backend) for _ in range(50)])
        asyncio.run(many())

    threads = [threading.Thread(target=register_many) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    async def count():
        return await registry.len(), await registry.names()
    total, names = asyncio.run(count())
    assert total == 200 and names == ["vllm-local"] * 200


@pytest.mark.asyncio
async def test_a_registration_runs_even_when_nobody_awaits_it():
    registry = BackendRegistry()
    registry.register_ollama(LocalOllamaBackend("http://a:1", "m"))
    for _ in range(200):
        if await registry.len() == 1:
            break
        await asyncio.sleep(0.005)
    assert await registry.names() == ["ollama-local"]
